// SPDX-License-Identifier: BSD-2-Clause-Patent
// One accepted report as one JSON line shaped like a Redfish LogEntry, for a
// BMC's event log: what changed in words ("slot 2: disk ZC10R777 replaced"),
// the host's own text, and the TPM description the report carried.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "bmc-report/ReportDecoder.h"

namespace bmcreport {

// The Oem object's name.
constexpr const char kOemName[] = "Corvane";
// MessageIds are "Corvane.2.0.<Key>", defined by the registry Corvane.2.0.0
// (2.0: disks added and lost moved to DMTF's StorageDevice messages), and
// "StorageDevice.1.2.<Key>" for DMTF's own.
constexpr const char kRegistryPrefix[] = "Corvane.2.0.";
constexpr const char kStorageRegistryPrefix[] = "StorageDevice.1.2.";
// Where a BMC's Redfish service shows its logs' entries, and the System the
// reports are about.
constexpr const char kDefaultLogService[] = "/redfish/v1/Managers/bmc/LogServices/EventLog";
constexpr const char kDefaultSelLogService[] = "/redfish/v1/Managers/bmc/LogServices/SEL";
constexpr const char kDefaultSystem[] = "/redfish/v1/Systems/system";
constexpr const char kLogEntryType[] = "#LogEntry.v1_15_0.LogEntry";

// One message the entries can carry: its registry key, its text with %1, %2
// for the arguments, how many, its default severity and its registry's
// MessageId prefix.
struct MessageDefinition {
  const char *Key;
  const char *Message;
  unsigned NumberOfArgs;
  const char *Severity;  // "Critical", "Warning" or "OK"
  const char *Prefix;    // kRegistryPrefix or kStorageRegistryPrefix
};

// The receiver's own entries about its logs (not reports).
enum class Notice : uint8_t {
  ReportsDropped,  // args: count, Critical among them, first Id, last Id, dropped in all
  SelFull,         // args: the first entry the SEL could not take
  ReportRepeated,  // args: the entry, how many more times it came
  Count
};

/**
  Every message an entry can carry, reports' (in ReportKind's order) then
  notices' (in Notice's order).

  @param Count  Receives how many.
**/
const MessageDefinition *MessageDefinitions(size_t *Count);

/**
  The escaping of every text taken from a request: printable ASCII as it
  is except the backslash, every other byte (control bytes, 0x7F and above,
  the backslash) as \xNN. The result is printable ASCII, so no JSON decoder
  gives back a raw control byte from it.
**/
std::string Escaped(const char *Text);

/**
  The message definition of a report, and its MessageId.
**/
const MessageDefinition &MessageOf(const DecodedReport &Report);
std::string MessageIdOf(const MessageDefinition &Message);

/**
  The message's arguments of a report (texts from the request escaped): the
  slot and serial of a replaced disk, the location of an added or lost one
  ("Controller 0 Slot 7"), the text of an unknown report.
**/
std::vector<std::string> ReportArgs(const DecodedReport &Report, uint8_t Controller = 0);

/**
  The operator's message of a report: "slot 3: disk SAS-B0005 replaced",
  "Secure Boot state changed", ... (texts from the request escaped).
**/
std::string ReportMessage(const DecodedReport &Report, uint8_t Controller = 0);

// What the BMC adds to an entry besides the report itself.
struct EntryContext {
  std::string LogService = kDefaultLogService;  // "@odata.id" is LogService + "/Entries/" + Id
  // The SEL's entry of the same Id ("AdditionalDataURI") when recorded.
  std::string SelLogService = kDefaultSelLogService;
  bool SelRecorded = true;  // false: the SEL was full, the entry is in this log only
  uint16_t SelRecordId = 0;  // the SEL record's number when recorded
  // The System the report is about ("Links"."OriginOfCondition"), and for a
  // disk report its RAID controller: its Storage resource (the drive's slot
  // is Storage + "/Drives/" + slot) and number.
  std::string System = kDefaultSystem;
  std::string Storage;  // empty: System + "/Storage/" + Controller
  uint8_t Controller = 0;
  // The server's identity from the BMC's settings (empty: not set).
  std::string SystemGuid;
  std::string SerialNumber;
  uint32_t EventGroupId = 0;  // the boot's group: its first entry's Id (0: this entry's)
  std::string Severity;       // the BMC's severity map's, when it names this MessageId
  uint32_t Problems = 0;      // the decoder's flags of a report taken anyway
};

/**
  The report as one line of JSON (no newline): "@odata.id", "@odata.type",
  "Id", "Name", "EntryType" "Event", "Severity", "Created" (ISO 8601 UTC),
  "Message", "MessageId", "MessageArgs", "EventGroupId", "Links" (the System
  or the drive's slot as "OriginOfCondition"), "AdditionalDataURI" (the SEL
  entry), and under "Oem"."Corvane" the report code, text, slot,
  controller, serial, kind of change, TPM vendor, version and info byte,
  both bank bitmaps with their bank names, where the SEL holds it, the
  server's identity and the decoder's flags. Every text from the request is
  Escaped, so any request gives valid JSON in printable ASCII.

  @param Report   A decoded report (its problems are not looked at).
  @param Id       The entry's number.
  @param Created  When the BMC received it, seconds since 1970 UTC.
  @param Context  The log service path and the SEL record.
**/
std::string FormatLogEntry(const DecodedReport &Report, uint32_t Id, std::time_t Created,
                           const EntryContext &Context = EntryContext());

/**
  One of the receiver's own entries, shaped like a report's: "OriginOfCondition"
  is the log service it is about (Context.LogService, or SelLogService for
  SelFull), "Oem"."Corvane"."Notice" true. Its Id ("17.1") follows the
  numbered entry before it, so entry and SEL record numbers stay in step;
  its severity is Context.Severity or the message's.
**/
std::string FormatNoticeEntry(Notice Kind, const std::vector<std::string> &Args, const std::string &Id,
                              std::time_t Created, const EntryContext &Context = EntryContext());
const MessageDefinition &NoticeMessage(Notice Kind);

/**
  The SEL log's entry of a report's SEL record (Event, as BuildSelEvent made
  it): "EntryType" "SEL" with "SensorType", "SensorNumber", "EntryCode"
  ("Assert", "Deassert"), "GeneratorId", the sensor's name and ipmitool's
  words as "Message", the event-log entry of the same Id under
  "Oem"."Corvane"."EventLogEntry". "@odata.id" is under
  Context.SelLogService; the Id is the event-log entry's.
**/
std::string FormatSelLogEntry(const DecodedReport &Report, const uint8_t Event[13], uint32_t Id, std::time_t Created,
                              const EntryContext &Context = EntryContext());

/**
  A text as a JSON string (quotes, backslash and control bytes escaped).
**/
std::string JsonString(const std::string &Text);

/**
  Seconds since 1970 as ISO 8601 UTC ("2026-12-24T21:00:00Z").
**/
std::string Iso8601(std::time_t Seconds);

}  // namespace bmcreport
