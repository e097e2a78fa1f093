// SPDX-License-Identifier: BSD-2-Clause-Patent
// The plugin's option string, as the simulator's loadlib line gives it:
// blank-separated key=value words.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "bmc-report/LogEntry.h"

namespace bmcreceiver {

// A BMC keeps its logs on a few MiB of flash shared with everything else it
// logs: four files of 256 KiB (the log and three rotated ones) are 1 MiB at
// most, about 1,100 reports of some 900 bytes, while one boot sends a
// handful.
constexpr uint64_t kDefaultLogMaxSize = 256 * 1024;
constexpr unsigned kDefaultLogKeep = 3;
// The smallest log-max-size: room for a few of the longest lines.
constexpr uint64_t kMinLogMaxSize = 4096;
// One boot's reports come within a second or two of each other, and a
// server's next boot is minutes away (its firmware's start alone).
constexpr unsigned kDefaultGroupGap = 60;
// The suffix of the entry counter's file beside the log.
constexpr const char kIdFileSuffix[] = ".next-id";

struct ReceiverOptions {
  // The event log: one JSON line appended per report; none when empty.
  std::string LogPath;
  // The persisted entry counter (the next Id); by default the log's path
  // with ".next-id"; none (numbers from 1 in memory) when both are empty.
  std::string IdFile;
  // The log is rotated before a line would take it past LogMaxSize bytes;
  // LogKeep rotated files (LOG.1 newest ... LOG.N oldest) are kept.
  uint64_t LogMaxSize = kDefaultLogMaxSize;
  unsigned LogKeep = kDefaultLogKeep;
  // The Redfish LogService the entries' "@odata.id" lie under.
  std::string LogService = bmcreport::kDefaultLogService;
  // The SEL's own log: one LogEntry ("EntryType" "SEL") per record added,
  // the same bound and rotation; none when empty.
  std::string SelLogPath;
  std::string SelLogService = bmcreport::kDefaultSelLogService;
  // The System the reports are about, its RAID controller (the report names
  // only the slot) and that controller's Storage resource (default
  // System/Storage/Controller), and the server's identity.
  std::string System = bmcreport::kDefaultSystem;
  std::string Storage;
  uint8_t Controller = 0;
  std::string SystemGuid;
  std::string SerialNumber;
  // "MessageId Severity" lines: the BMC's own severity for those messages.
  std::string SeverityMap;
  // Where each stored entry's RFC 5424 copy goes: "unix:PATH" or
  // "udp:127.0.0.1:PORT"; none when empty.
  std::string Syslog;
  // A report more than this many seconds after the previous one starts a
  // new boot's group (0: every report its own group, nothing merged).
  unsigned GroupGap = kDefaultGroupGap;
  // The first Refusals well-formed requests are answered with RefuseCode and not stored.
  unsigned Refusals = 0;
  uint8_t RefuseCode = 0xC0;  // node busy
};

/**
  Parses "log=PATH id-file=PATH log-max-size=BYTES log-keep=N
  log-service=PATH refuse=N refuse-code=CODE" (numbers in decimal or 0x
  hex, log-max-size also with a K or M suffix; every key optional, each at
  most once). A backslash takes the next character as it is, so a blank in
  a path is written "\ " and a backslash "\\" (the simulator's own quotes
  around the whole string cannot hold a quote).

  @param Text   The options; null or empty for the defaults.
  @param Out    Receives the options.
  @param Error  Receives why the text was refused.

  @retval true   Parsed.
  @retval false  An unknown key, a repeated key, a word without "=", a
                 trailing backslash, or a number out of range (refuse-code
                 1-255, log-max-size at least 4096, log-keep at most 99).
**/
/**
  Reads a severity map: one "MessageId Severity" per line (Severity OK,
  Warning or Critical; "#" starts a comment), every MessageId one the
  receiver emits.
**/
bool ReadSeverityMap(const std::string &Path, std::map<std::string, std::string> *Out, std::string *Error);

bool ParseReceiverOptions(const char *Text, ReceiverOptions *Out, std::string *Error);

}  // namespace bmcreceiver
