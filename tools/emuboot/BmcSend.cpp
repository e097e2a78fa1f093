// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BmcSend.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "HexText.h"
#include "RunRecords.h"
#include "ShownText.h"
#include "ToolFiles.h"

namespace emuboot {

namespace {

using Json = nlohmann::json;

// ReportsOfRun picks reports out of a run by this NetFn and command, and SendReports sends with
// the same pair, so captured and resent reports stay the same kind of request.
constexpr uint8_t kReportNetFunction = 0x3C;
constexpr uint8_t kReportCommand = 0x01;
// Also bounds grouping: ReportsOfRun starts a new report after this many identical attempts.
constexpr unsigned kAttempts = 5;
constexpr auto kBetweenAttempts = std::chrono::milliseconds(10);
// The text field takes bytes 59 to 90, so a report must have at least 59 + 32 = 91 bytes to hold
// it whole.
constexpr size_t kTextOffset = 59, kTextSize = 32;

// Two upper-case digits after 0x, so 0 becomes "0x00", the exact string RenderSends compares with
// to tell a stored report from a refused one.
std::string Hex2(uint8_t Byte) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "0x%02X", Byte);
  return Text;
}

// The IPMI completion codes a report's answer may carry.
std::string CompletionMeaning(uint8_t Code) {
  static const struct {
    uint8_t Code;
    const char *Text;
  } kCodes[] = {{0x00, "stored"},
                {0xC0, "node busy"},
                {0xC1, "invalid command: the BMC has no receiver for reports"},
                {0xC3, "timeout"},
                {0xC4, "out of space"},
                {0xC7, "request data length invalid"},
                {0xCC, "invalid data field in request"},
                {0xD4, "insufficient privilege"},
                {0xFF, "unspecified error"}};
  for (const auto &C : kCodes)
    if (C.Code == Code) return C.Text;
  // A code outside the table gets this neutral text; the number itself is kept in the "completion"
  // key beside it.
  return "completion code";
}

// The report text (bytes 59-90 up to the NUL), escaped.
std::string ReportText(const std::vector<uint8_t> &Data) {
  // A report shorter than 91 bytes yields no text, which also keeps the loop below inside the
  // data.
  if (Data.size() < kTextOffset + kTextSize) return "";
  std::string Text;
  // Stops after 32 bytes even when the field is full and has no NUL.
  for (size_t I = kTextOffset; I < kTextOffset + kTextSize && Data[I] != 0; ++I) Text += char(Data[I]);
  return Shown(Text);
}

}  // namespace

// CLI11 keeps references to the fields of O and writes them while parsing, so O must outlive the
// parse. A field whose option is not given keeps its initial value, which is where the defaults
// come from.
void AddBmcOptions(CLI::App &Command, BmcSendOptions &O, bool Required) {
  auto *Bmc = Command.add_option("--bmc", O.Address,
                                 "Send the reports to this BMC over IPMI LAN (RMCP+): HOST or HOST:PORT (default port 623)");
  if (Required) Bmc->required();
  Command.add_option("--bmc-user", O.User, "The BMC user name (the password: --bmc-password-file or IPMI_PASSWORD)");
  Command.add_option("--bmc-password-file", O.PasswordFile, "A file whose first line is the BMC user's password");
  // The range also makes the narrowing to uint8_t in TargetOf lossless.
  Command.add_option("--bmc-cipher-suite", O.CipherSuite, "RMCP+ cipher suite (default 3)")->check(CLI::Range(0u, 17u));
  Command.add_option("--bmc-privilege", O.Privilege, "Session privilege: user, operator or admin (default admin)")
      ->check(CLI::IsMember({"user", "operator", "admin"}));
  Command.add_option("--bmc-timeout", O.TimeoutSeconds, "Seconds one attempt waits for the BMC's answer (default 10)")
      ->check(CLI::Range(1u, 600u));
}

// Checks the address, then the user name, and reads the password last, so a bad address is refused
// before the password file is opened. Bad input comes out as CLI::ValidationError, like other
// command line mistakes.
BmcTarget TargetOf(const BmcSendOptions &O) {
  BmcTarget T;
  std::string Host = O.Address;
  const size_t Colon = Host.rfind(':');
  // Only a lone colon separates a port. An address with several, such as fe80::1, skips this block
  // and is refused by the host check below.
  if (Colon != std::string::npos && Host.find(':') == Colon) {
    const std::string Digits = Host.substr(Colon + 1);
    // The length and digit tests run before std::stoul, so it gets at most 99999 and cannot
    // overflow or accept a sign. "bmc1:70000" passes them and fails the range test.
    if (Digits.empty() || Digits.size() > 5 || Digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(Digits) == 0 || std::stoul(Digits) > 65535)
      throw CLI::ValidationError("--bmc", "expected HOST or HOST:PORT with a port 1-65535, got " + O.Address);
    T.Port = static_cast<uint16_t>(std::stoul(Digits));
    Host.resize(Colon);
  }
  // Also catches ":623", whose host is empty once the port is cut off.
  if (Host.empty() || Host.find_first_of(" :/") != std::string::npos)
    throw CLI::ValidationError("--bmc", "expected HOST or HOST:PORT, got " + O.Address);
  T.Host = Host;
  if (O.User.empty()) throw CLI::ValidationError("--bmc-user", "--bmc needs the BMC user's name (--bmc-user NAME)");
  T.User = O.User;
  try {
    T.Password = BmcPassword(O.PasswordFile);
  } catch (const std::invalid_argument &Error) {
    throw CLI::ValidationError("--bmc-password-file", Error.what());
  }
  T.CipherSuite = static_cast<uint8_t>(O.CipherSuite);
  T.Privilege = O.Privilege;
  // The option's limit of 600 seconds gives at most 600000 ms, far inside an unsigned.
  T.WaitMs = O.TimeoutSeconds * 1000;
  return T;
}

// Compares each report request with the report request before it. If A fails twice, succeeds, and
// is then sent again, the first three are one report and the fourth, following a success, is a
// second one.
std::vector<std::vector<uint8_t>> ReportsOfRun(const std::vector<emu::IpmiRequest> &Attempts) {
  std::vector<std::vector<uint8_t>> Reports;
  const emu::IpmiRequest *Previous = nullptr;
  unsigned InReport = 0;
  for (const emu::IpmiRequest &A : Attempts) {
    // Other requests are passed over without touching Previous, so one that falls between two
    // attempts does not split a report.
    if (A.NetFunction != kReportNetFunction || A.Command != kReportCommand) continue;
    // Seven failed attempts with the same bytes become two reports: five attempts in the first,
    // two in the second.
    const bool Again = Previous != nullptr && Previous->Result != 0 && Previous->Data == A.Data && InReport < kAttempts;
    if (Again) {
      ++InReport;
    } else {
      Reports.push_back(A.Data);
      InReport = 1;
    }
    Previous = &A;
  }
  return Reports;
}

// All reports share one session, which Send opens on first use and again after a request without
// an answer. The keys written here are the ones RenderSends and SendStatus read.
Json SendReports(BmcLanSession &Session, const std::vector<std::vector<uint8_t>> &Reports) {
  const BmcTarget &T = Session.Target();
  Json Out = {{"bmc", T.Host + ":" + std::to_string(T.Port)},
              {"user", Shown(T.User)},
              {"cipher_suite", T.CipherSuite},
              {"reports", Json::array()}};
  unsigned Stored = 0;
  for (size_t N = 0; N < Reports.size(); ++N) {
    Json Report = {{"number", N + 1}, {"text", ReportText(Reports[N])}, {"hex", tooltext::HexString(Reports[N])}, {"stored", false}};
    Json Attempts = Json::array();
    for (unsigned Attempt = 1; Attempt <= kAttempts; ++Attempt) {
      const LanAnswer A = Session.Send(kReportNetFunction, kReportCommand, Reports[N]);
      Json J = {{"attempt", Attempt}, {"answered", A.Answered}};
      if (A.Answered) {
        J["completion"] = Hex2(A.Completion);
        J["meaning"] = CompletionMeaning(A.Completion);
      } else {
        J["error"] = A.Error;
        // Without an answer the BMC may have stored it all the same.
        J["sent"] = !A.SessionFailed;
      }
      Attempts.push_back(J);
      // Answered has to be tested too: Completion is 0 by default, so a request without an answer
      // would otherwise count as stored.
      if (A.Answered && A.Completion == 0) {
        Report["stored"] = true;
        ++Stored;
        break;
      }
      // This ends the attempts for the current report only; the next report still gets its own
      // first attempt.
      if (A.Permanent) break;  // credentials or cipher suite refused: the same next time
      // No pause after the last attempt, as nothing follows it for this report.
      if (Attempt < kAttempts) std::this_thread::sleep_for(kBetweenAttempts);
    }
    Report["attempts"] = Attempts;
    Out["reports"].push_back(Report);
  }
  Out["stored"] = Stored;
  // Stored grows at most once per report, so the subtraction cannot wrap.
  Out["not_stored"] = Reports.size() - Stored;
  return Out;
}

// Works only from the JSON of SendReports. The const operator[] must not be given a missing key,
// so a key renamed there has to be renamed here as well.
std::string RenderSends(const Json &S) {
  std::string Out = "\n-- Sent to the BMC at " + S["bmc"].get<std::string>() + " over IPMI LAN (user " +
                    S["user"].get<std::string>() + ", cipher suite " + std::to_string(S["cipher_suite"].get<int>()) +
                    "): " + std::to_string(S["reports"].size()) + " report(s)\n";
  for (const Json &R : S["reports"]) {
    Out += "   #" + std::to_string(R["number"].get<int>()) + " \"" + R["text"].get<std::string>() + "\"\n";
    for (const Json &A : R["attempts"]) {
      Out += "      attempt " + std::to_string(A["attempt"].get<int>()) + ": ";
      if (A["answered"].get<bool>()) {
        Out += "completion " + A["completion"].get<std::string>() + " (" + A["meaning"].get<std::string>() + ")";
        if (A["completion"] != "0x00") Out += ", not stored";
      } else {
        Out += "no answer: " + A["error"].get<std::string>();
        // Left out when no session was opened, since the request then never went out.
        if (A["sent"].get<bool>()) Out += " (the BMC may have stored it all the same)";
      }
      Out += "\n";
    }
  }
  const size_t NotStored = S["not_stored"].get<size_t>();
  // With no reports at all this prints "0 of 0 report(s) stored", and SendStatus likewise returns
  // 0.
  if (NotStored == 0) {
    Out += "   " + std::to_string(S["stored"].get<size_t>()) + " of " + std::to_string(S["reports"].size()) +
           " report(s) stored\n";
  } else {
    Out += "   FAILED: " + std::to_string(NotStored) + " of " + std::to_string(S["reports"].size()) +
           " report(s) NOT stored by the BMC\n";
  }
  return Out;
}

int SendStatus(const Json &Sends) {
  if (Sends["not_stored"].get<size_t>() == 0) return 0;
  std::cerr << "emuboot: " << Sends["not_stored"].get<size_t>() << " of " << Sends["reports"].size()
            << " report(s) not stored by the BMC at " << Sends["bmc"].get<std::string>() << "\n";
  return 1;
}

// The file's lines come first in the result and the words last, as one more report. Errors from
// reading the file and from ParseHex pass through to the caller.
std::vector<std::vector<uint8_t>> CapturedReports(const std::vector<std::string> &Words, const std::string &File) {
  std::vector<std::string> Lines;
  if (!File.empty()) {
    const std::vector<uint8_t> Bytes = toolfiles::ReadRegularFile(File, 1u << 20, "report file");
    std::string Line;
    // Runs one step past the last byte so that a final line without a newline is still taken; the
    // size test comes first, so that step reads nothing.
    for (size_t I = 0; I <= Bytes.size(); ++I) {
      if (I < Bytes.size() && Bytes[I] != '\n') {
        Line += char(Bytes[I]);  // a CR of a CRLF line is a blank to ParseHex
        continue;
      }
      const size_t First = Line.find_first_not_of(" \t");
      if (First != std::string::npos && Line[First] != '#') Lines.push_back(Line);
      Line.clear();
    }
  }
  if (!Words.empty()) {
    std::string Hex;
    // Joined with blanks, so a report split into several arguments reads the same as one quoted
    // argument.
    for (const std::string &Word : Words) Hex += (Hex.empty() ? "" : " ") + Word;
    Lines.push_back(Hex);
  }
  if (Lines.empty()) throw CLI::ValidationError("send", "no report: give its hex or --file FILE");
  std::vector<std::vector<uint8_t>> Reports;
  for (const std::string &Line : Lines) {
    std::vector<uint8_t> Report = records::ParseHex(Line);
    // The limit is on decoded bytes, not on hex digits. One bad line throws away the whole list,
    // so the caller never gets part of it.
    if (Report.empty() || Report.size() > 255)
      throw CLI::ValidationError("send", "a report is 1-255 bytes, got " + std::to_string(Report.size()));
    Reports.push_back(std::move(Report));
  }
  return Reports;
}

}  // namespace emuboot
