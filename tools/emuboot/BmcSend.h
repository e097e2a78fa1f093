// SPDX-License-Identifier: BSD-2-Clause-Patent
// Sending reports to a BMC over IPMI LAN as the firmware sends them over
// its IPMI transport: NetFn 0x3C, command 0x01, up to 5 attempts 10 ms
// apart until the BMC answers completion code 0x00. `boot --bmc` sends
// each report of the run, `send --bmc` captured ones.
#pragma once
#include <CLI/CLI.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BmcLan.h"
#include "Emulator/Bmc.h"

namespace emuboot {

struct BmcSendOptions {
  std::string Address;  // HOST or HOST:PORT; empty: send nothing
  std::string User;
  std::string PasswordFile;
  unsigned CipherSuite = 3;
  std::string Privilege = "admin";
  unsigned TimeoutSeconds = 10;
  bool Wanted() const { return !Address.empty(); }
};

// --bmc (required for `send`), --bmc-user, --bmc-password-file,
// --bmc-cipher-suite, --bmc-privilege, --bmc-timeout.
void AddBmcOptions(CLI::App &Command, BmcSendOptions &Options, bool Required);

// The target the options name, with the password read (file or
// IPMI_PASSWORD). Throws CLI::ValidationError (never holding the password).
BmcTarget TargetOf(const BmcSendOptions &Options);

// The reports of a run from every attempt the platform's IPMI transport
// saw: an attempt that failed and is followed by the same bytes is one
// report tried again (at most 5 attempts each).
std::vector<std::vector<uint8_t>> ReportsOfRun(const std::vector<emu::IpmiRequest> &Attempts);

// Sends each report (up to 5 attempts) and says what each attempt got:
// {"bmc", "user", "cipher_suite", "reports": [{"number", "text", "hex",
// "stored", "attempts": [{"attempt", "answered", "completion", "meaning" |
// "error"}]}], "stored", "not_stored"}.
nlohmann::json SendReports(BmcLanSession &Session, const std::vector<std::vector<uint8_t>> &Reports);

// The outcome as the summary's text.
std::string RenderSends(const nlohmann::json &Sends);

// 0 when every report was stored; else 1, said on stderr: a report the BMC
// did not store is a failure of the command.
int SendStatus(const nlohmann::json &Sends);

// Captured reports: the hex Words as one report, and each line of File
// (blank and '#' lines skipped, CRLF taken). Throws CLI::ValidationError
// for no report or one of more than 255 bytes, the file and hex errors of
// ToolFiles and ParseHex otherwise.
std::vector<std::vector<uint8_t>> CapturedReports(const std::vector<std::string> &Words, const std::string &File);

}  // namespace emuboot
