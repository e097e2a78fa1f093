// SPDX-License-Identifier: BSD-2-Clause-Patent
// emuboot: boot an emulated server with the Dravik and Corvane modules from
// a scenario file, provision its TPM as the factory would, and decode what
// the drivers leave behind.
//
//   emuboot boot SCENARIO [--state FILE [--fresh]] [--event-log FILE] [--order dravik-first|corvane-first]
//                         [--log-level none|error|warn|info|all] [--log-image Dravik|Corvane] [--json]
//   emuboot provision SCENARIO --state FILE            capture the golden state
//   emuboot provision SCENARIO --state FILE --set-digest db=<64 hex> | --clear-digest db
//                                           --set-slot 0:3:SERIAL | --clear-slot 0:3
//   emuboot decode bmc HEX
//   emuboot send --bmc HOST:PORT --bmc-user NAME [HEX ...] [--file FILE]   captured reports to a BMC
//   (boot takes --bmc too: each report of the run goes to that BMC)
//   emuboot decode record reference|current|slots (--state FILE | --hex HEX)
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "BmcSend.h"
#include "BootReport.h"
#include "EmulatedServer.h"
#include "Emulator/TpmStateFile.h"
#include "RunRecords.h"
#include "ScenarioError.h"
#include "ScenarioReader.h"
#include "ShownText.h"
#include "ToolFiles.h"

#ifndef EMUBOOT_MODULE_DIR
#define EMUBOOT_MODULE_DIR "modules"
#endif

namespace {

using Json = nlohmann::json;
using emu::server::EmulatedServer;
using emu::server::Scenario;

struct CommonOptions {
  std::string ScenarioFile;
  std::string StateFile;
  std::string WorkDirectory;
  std::string ModuleDirectory = EMUBOOT_MODULE_DIR;
  bool Json = false;
  bool Fresh = false;  // boot: a missing state file starts a new TPM
};

// A driver module that cannot be loaded: a runtime failure, not bad input.
class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void AddCommon(CLI::App &Command, CommonOptions &O, bool StateRequired) {
  Command.add_option("scenario", O.ScenarioFile, "Scenario file (JSON)")->required();
  auto *State = Command.add_option("--state", O.StateFile,
                                   StateRequired ? "TPM state file to provision"
                                                 : "TPM state file, kept between boots (default: the scenario's tpm.state_file)");
  if (StateRequired) State->required();
  Command.add_option("--work", O.WorkDirectory, "Directory for generated inputs (default: <state file>.work)");
  Command.add_option("--modules", O.ModuleDirectory, "Directory holding Dravik.so and Corvane.so");
  Command.add_flag("--json", O.Json, "Print one JSON document instead of text");
}

// Generated inputs without a state file go to the user's own cache: a fixed
// directory in the shared /tmp would let another user plant them.
std::string DefaultWorkDirectory() {
  const char *Cache = std::getenv("XDG_CACHE_HOME");
  if (Cache != nullptr && Cache[0] == '/') return (std::filesystem::path(Cache) / "emuboot" / "inputs").string();
  const char *Home = std::getenv("HOME");
  if (Home != nullptr && Home[0] == '/') return (std::filesystem::path(Home) / ".cache" / "emuboot" / "inputs").string();
  return (std::filesystem::temp_directory_path() / ("emuboot-inputs-" + std::to_string(getuid()))).string();
}

// Scenario first, then the options that override it.
Scenario Load(const CommonOptions &O, emu::server::ServerOptions *Server) {
  Scenario S = emuboot::ReadScenario(O.ScenarioFile);
  Server->StateFile = !O.StateFile.empty() ? O.StateFile : S.Tpm.StateFile;
  if (!O.WorkDirectory.empty()) {
    Server->WorkDirectory = O.WorkDirectory;
  } else if (!Server->StateFile.empty()) {
    Server->WorkDirectory = Server->StateFile + ".work";
  } else {
    Server->WorkDirectory = DefaultWorkDirectory();
  }
  Server->ModuleDirectory = O.ModuleDirectory;
  return S;
}

// A state file given must exist, unless the command makes one (a directory
// or a damaged file is refused when the TPM reads it).
void CheckStateFile(const std::string &StateFile, bool MayBeNew, const char *Hint) {
  if (StateFile.empty()) return;
  // It is replaced whole when written: a link or device there is refused now,
  // before the boot, not at the TPM's first write.
  try {
    toolfiles::CheckReplaceable(StateFile, "TPM state file");
  } catch (const toolfiles::FileError &Error) {
    throw emu::tpm::StateFileError("TPM state file " + StateFile + ": " + Error.Reason());
  }
  if (MayBeNew) return;
  std::error_code Error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(StateFile, Error))) {
    throw emu::tpm::StateFileError("TPM state file " + StateFile + ": does not exist (" + Hint + ")");
  }
}

void RequireModulesLoaded(const emu::server::BootOutcome &Outcome) {
  for (const emu::server::DriverRun &D : Outcome.Drivers) {
    if (D.Status == EFI_LOAD_ERROR) throw ModuleError(D.Name + ": " + D.LoadError);
  }
}

// JSON on one line, so that the documents of several runs read as JSON Lines.
void Print(const Json &Document, bool AsJson, const std::string &Text) {
  if (AsJson) {
    std::cout << Document.dump() << "\n";
  } else {
    std::cout << Text;
  }
}

int Boot(const CommonOptions &O, const std::string &Order, const std::string &Level, const std::string &Image,
         const std::string &EventLog, const emuboot::BmcSendOptions &Bmc) {
  emuboot::LogFilter Filter = emuboot::LogFilter::Info;
  if (!emuboot::ParseLogFilter(Level, &Filter)) throw CLI::ValidationError("--log-level", "unknown level " + Level);
  std::optional<emuboot::BmcLanSession> Lan;
  if (Bmc.Wanted()) Lan.emplace(emuboot::TargetOf(Bmc));  // options and password checked before the boot
  emu::server::ServerOptions ServerOptions;
  Scenario S = Load(O, &ServerOptions);
  CheckStateFile(ServerOptions.StateFile, O.Fresh, "provision it first, or give --fresh to boot a new TPM");
  if (Order == "dravik-first") {
    S.Boot.Order = {"Dravik", "Corvane"};
    S.Boot.TriggerAfterDrivers = false;
  } else if (Order == "corvane-first") {
    S.Boot.Order = {"Corvane", "Dravik"};
    S.Boot.TriggerAfterDrivers = true;
  }
  if (!EventLog.empty()) toolfiles::CheckReplaceable(EventLog, "event log");
  EmulatedServer Server(std::move(S), ServerOptions);
  emu::server::BootOutcome Outcome = Server.Boot();
  // The firmware's event log as the operating system exposes it.
  if (!EventLog.empty()) {
    if (Server.Tcg2() == nullptr) throw std::runtime_error("cannot write the event log to " + EventLog + ": no TPM");
    toolfiles::ReplaceFileWhole(EventLog, Server.Tcg2()->EventLog().Bytes(), toolfiles::SharedMode(), "event log");
  }
  Json Report = emuboot::BuildBootReport(Server, Outcome, Filter, Image);
  if (Lan) {
    // A server without a BMC sent nothing: zero reports, said as such.
    Report["bmc_sends"] = emuboot::SendReports(
        *Lan, Server.Bmc() != nullptr ? emuboot::ReportsOfRun(Server.Bmc()->Requests())
                                      : std::vector<std::vector<uint8_t>>());
  }
  Print(Report, O.Json,
        emuboot::RenderBootReport(Report) + (Report.contains("bmc_sends") ? emuboot::RenderSends(Report["bmc_sends"]) : ""));
  for (const emu::server::DriverRun &D : Outcome.Drivers) {
    if (D.Status == EFI_LOAD_ERROR) return 1;
  }
  return Report.contains("bmc_sends") ? emuboot::SendStatus(Report["bmc_sends"]) : 0;
}

// Captured reports to a BMC.
int Send(const std::vector<std::string> &Words, const std::string &File, const emuboot::BmcSendOptions &Bmc, bool AsJson) {
  const std::vector<std::vector<uint8_t>> Reports = emuboot::CapturedReports(Words, File);
  emuboot::BmcLanSession Lan(emuboot::TargetOf(Bmc));
  const Json Sends = emuboot::SendReports(Lan, Reports);
  Print(Sends, AsJson, emuboot::RenderSends(Sends));
  return emuboot::SendStatus(Sends);
}

// "0:3" or "0:3:SERIAL".
void ParseSlot(const std::string &Text, bool WithSerial, uint8_t *Controller, uint8_t *Slot, std::string *Serial) {
  size_t First = Text.find(':');
  size_t Second = First == std::string::npos ? std::string::npos : Text.find(':', First + 1);
  auto Number = [&](const std::string &Part) {
    if (Part.empty() || Part.size() > 3 || Part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(Part) > 255) {
      throw CLI::ValidationError("slot", "expected CONTROLLER:SLOT" + std::string(WithSerial ? ":SERIAL" : "") +
                                             " with numbers 0-255, got " + Text);
    }
    return static_cast<uint8_t>(std::stoul(Part));
  };
  if (First == std::string::npos || (WithSerial != (Second != std::string::npos))) Number("");
  *Controller = Number(Text.substr(0, First));
  *Slot = Number(Text.substr(First + 1, WithSerial ? Second - First - 1 : std::string::npos));
  if (WithSerial) *Serial = Text.substr(Second + 1);
}

struct Edits {
  std::string SetDigest, ClearDigest, SetSlot, ClearSlot;
  bool Any() const { return !SetDigest.empty() || !ClearDigest.empty() || !SetSlot.empty() || !ClearSlot.empty(); }
};

int Provision(const CommonOptions &O, const Edits &E) {
  emu::server::ServerOptions ServerOptions;
  Scenario S = Load(O, &ServerOptions);
  // Edits change a provisioned TPM; the factory may start a new one.
  CheckStateFile(ServerOptions.StateFile, !E.Any(), "provision it first, then change it");
  // Every change stays in memory until the command has done all of it; then
  // the file is replaced whole. A refused edit or a failed boot leaves the
  // file as it was.
  ServerOptions.StateWrites = emu::StateWrites::OnSave;
  Json Out = {{"state_file", ServerOptions.StateFile}};
  std::string Text;
  if (E.Any()) {
    // An experiment on an already provisioned TPM: one entry changed, no
    // boot. Every option is read before the TPM is touched.
    std::optional<std::pair<uint8_t, records::Digest>> SetDigest;
    std::optional<uint8_t> ClearDigest;
    struct SlotEdit {
      uint8_t Controller = 0, Slot = 0;
      std::string Serial;
    };
    std::optional<SlotEdit> SetSlot, ClearSlot;
    if (!E.SetDigest.empty()) {
      size_t Eq = E.SetDigest.find('=');
      if (Eq == std::string::npos) throw CLI::ValidationError("--set-digest", "expected METRIC=HEX");
      SetDigest.emplace(records::MetricByName(E.SetDigest.substr(0, Eq)),
                        records::ParseDigest(E.SetDigest.substr(Eq + 1)));
    }
    if (!E.ClearDigest.empty()) ClearDigest = records::MetricByName(E.ClearDigest);
    if (!E.SetSlot.empty()) {
      SetSlot.emplace();
      ParseSlot(E.SetSlot, true, &SetSlot->Controller, &SetSlot->Slot, &SetSlot->Serial);
      records::MakeSlotEntry(SetSlot->Controller, SetSlot->Slot, SetSlot->Serial);  // checks the serial
    }
    if (!E.ClearSlot.empty()) {
      ClearSlot.emplace();
      ParseSlot(E.ClearSlot, false, &ClearSlot->Controller, &ClearSlot->Slot, nullptr);
    }
    EmulatedServer Server(std::move(S), ServerOptions);
    if (SetDigest) {
      records::SetReferenceDigest(Server.Tpm(), SetDigest->first, SetDigest->second);
      Text += "reference " + records::Metrics().at(SetDigest->first).Name + " set\n";
    }
    if (ClearDigest) {
      records::SetReferenceDigest(Server.Tpm(), *ClearDigest, std::nullopt);
      Text += "reference " + records::Metrics().at(*ClearDigest).Name + " cleared\n";
    }
    if (SetSlot) {
      records::SetSlotEntry(Server.Tpm(), records::MakeSlotEntry(SetSlot->Controller, SetSlot->Slot, SetSlot->Serial));
      Text += "slot entry c" + std::to_string(SetSlot->Controller) + " s" + std::to_string(SetSlot->Slot) + " set to " +
              SetSlot->Serial + "\n";
    }
    if (ClearSlot) {
      records::ClearSlotEntry(Server.Tpm(), ClearSlot->Controller, ClearSlot->Slot);
      Text += "slot entry c" + std::to_string(ClearSlot->Controller) + " s" + std::to_string(ClearSlot->Slot) +
              " cleared\n";
    }
    Server.Tpm().PowerOff();  // an orderly shutdown, as the factory bench ends
    Server.SaveState();
    Out["changes"] = Text;
  } else {
    EmulatedServer Server(std::move(S), ServerOptions);
    // The factory: indices ready, one boot to measure, then its digests and
    // disks become the reference.
    Json Steps = Json::array();
    for (const records::ProvisionStep &Step : records::PrepareRunIndices(Server.Tpm())) {
      Steps.push_back(Step.Text);
      Text += Step.Text + "\n";
    }
    emu::server::BootOutcome Outcome = Server.Boot();
    RequireModulesLoaded(Outcome);
    Json Report = emuboot::BuildBootReport(Server, Outcome, emuboot::LogFilter::None, "");
    std::vector<uint8_t> Inventory;
    if (!Report["pcr6"]["events"].empty()) {
      Inventory = records::ParseHex(Report["pcr6"]["events"][0]["data"].get<std::string>());
    }
    Server.PowerOffPlatform();  // a platform reset: the run's platform authorization is gone
    records::GoldenState Golden = records::CaptureGoldenState(Server.Tpm(), Inventory);
    Json Digests = Json::object();
    for (const records::MetricInfo &M : records::Metrics()) {
      Digests[M.Name] = records::HexString(Golden.Digests[M.Index]);
      Text += "reference " + M.Name + " = " + records::HexString(Golden.Digests[M.Index]) + "\n";
    }
    Json Slots = Json::array();
    for (const records::SlotEntry &Slot : Golden.Slots) {
      Slots.push_back({{"controller", Slot.Controller()}, {"slot", Slot.Slot()}, {"serial", emuboot::Shown(Slot.Serial())}});
      Text += "slot c" + std::to_string(Slot.Controller()) + " s" + std::to_string(Slot.Slot()) + " " + emuboot::Shown(Slot.Serial()) + "\n";
    }
    Out["steps"] = Steps;
    Out["measuring_boot"] = {{"run_status", Report["run_status"]}};
    Out["reference"] = Digests;
    Out["slots"] = Slots;
    Server.Tpm().PowerOff();
    Server.SaveState();
  }
  Print(Out, O.Json, "== provisioned " + ServerOptions.StateFile + "\n" + Text);
  return 0;
}

int DecodeBmc(const std::string &Hex, bool AsJson) {
  records::BmcRequest Request = records::DecodeBmcRequestHex(Hex);
  std::string Text;
  for (const std::string &Line : records::BmcRequestLines(Request)) Text += Line + "\n";
  Print(records::BmcRequestJson(Request), AsJson, Text);
  return 0;
}

int DecodeRecord(const std::string &Kind, const std::string &StateFile, const std::string &Hex, bool AsJson) {
  records::RecordKind K = records::RecordByName(Kind);
  if (StateFile.empty() == Hex.empty()) throw CLI::ValidationError("decode record", "give exactly one of --state and --hex");
  records::Bytes Record = Hex.empty() ? records::ReadRecordFromStateFile(StateFile, K) : records::ParseHex(Hex);
  std::string Text;
  for (const std::string &Line : records::RecordLines(K, Record)) Text += Line + "\n";
  Print(records::RecordJson(K, Record), AsJson, Text);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // The emulated machine's platform authorization (its CMOS copy) stays out of core dumps.
  emu::tpm::KeepOutOfCoreDumps();
  CLI::App App{"Boot an emulated server with Dravik and Corvane, provision its TPM, decode records"};
  App.require_subcommand(1);

  CommonOptions BootOptions;
  std::string Order, Level = "info", LogImage, EventLogFile;
  CLI::App *BootCommand = App.add_subcommand("boot", "Boot the scenario's server once and show what happened");
  AddCommon(*BootCommand, BootOptions, false);
  BootCommand->add_flag("--fresh", BootOptions.Fresh, "Start a new TPM when the state file does not exist");
  BootCommand->add_option("--order", Order, "Driver order (default: the scenario's)")
      ->check(CLI::IsMember({"dravik-first", "corvane-first"}));
  BootCommand->add_option("--log-level", Level, "Log lines shown: none, error, warn, info (default), all")
      ->check(CLI::IsMember({"none", "error", "warn", "info", "all"}));
  BootCommand->add_option("--log-image", LogImage, "Only this driver's log lines (Dravik or Corvane)")
      ->check(CLI::IsMember({"Dravik", "Corvane"}));
  BootCommand->add_option("--event-log", EventLogFile, "Write the boot's TCG event log (binary) to this file");
  emuboot::BmcSendOptions BootBmc, SendBmc;
  emuboot::AddBmcOptions(*BootCommand, BootBmc, false);

  CLI::App *SendCommand = App.add_subcommand("send", "Send captured reports to a BMC over IPMI LAN");
  std::vector<std::string> SendHex;
  std::string SendFile;
  bool SendJson = false;
  SendCommand->add_option("hex", SendHex, "One report's bytes in hex (blanks between bytes allowed)");
  SendCommand->add_option("--file", SendFile, "A file of reports, one per line in hex ('#' lines skipped)");
  SendCommand->add_flag("--json", SendJson, "Print JSON");
  emuboot::AddBmcOptions(*SendCommand, SendBmc, true);

  CommonOptions ProvisionOptions;
  Edits E;
  CLI::App *ProvisionCommand =
      App.add_subcommand("provision", "Capture the golden state into the TPM, or change one reference entry");
  AddCommon(*ProvisionCommand, ProvisionOptions, true);
  ProvisionCommand->add_option("--set-digest", E.SetDigest, "METRIC=HEX: set one reference digest");
  ProvisionCommand->add_option("--clear-digest", E.ClearDigest, "METRIC: zero one reference digest");
  ProvisionCommand->add_option("--set-slot", E.SetSlot, "CONTROLLER:SLOT:SERIAL: set or add one slot entry");
  ProvisionCommand->add_option("--clear-slot", E.ClearSlot, "CONTROLLER:SLOT: remove one slot entry");

  CLI::App *DecodeCommand = App.add_subcommand("decode", "Decode a captured BMC request or an NV record");
  DecodeCommand->require_subcommand(1);
  bool DecodeJson = false;
  std::vector<std::string> BmcHex;  // a pasted capture may arrive as many words
  std::string RecordKind, RecordState, RecordHex;
  CLI::App *DecodeBmcCommand = DecodeCommand->add_subcommand("bmc", "The 107-byte OEM request, as hex");
  DecodeBmcCommand->add_option("hex", BmcHex, "The request bytes in hex (blanks between bytes allowed)")->required();
  DecodeBmcCommand->add_flag("--json", DecodeJson, "Print JSON");
  CLI::App *DecodeRecordCommand = DecodeCommand->add_subcommand("record", "One of the three NV records");
  DecodeRecordCommand->add_option("kind", RecordKind, "reference, current or slots")->required();
  DecodeRecordCommand->add_option("--state", RecordState, "Read it from this TPM state file");
  DecodeRecordCommand->add_option("--hex", RecordHex, "Or decode these bytes");
  DecodeRecordCommand->add_flag("--json", DecodeJson, "Print JSON");

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError &Error) {
    // --help and --version exit 0; every command-line mistake is bad input,
    // exit 2 like a bad scenario.
    const int Code = App.exit(Error);
    return Code == 0 ? 0 : 2;
  }
  try {
    if (*BootCommand) return Boot(BootOptions, Order, Level, LogImage, EventLogFile, BootBmc);
    if (*SendCommand) return Send(SendHex, SendFile, SendBmc, SendJson);
    if (*ProvisionCommand) return Provision(ProvisionOptions, E);
    if (*DecodeBmcCommand) {
      std::string Hex;
      for (const std::string &Word : BmcHex) Hex += (Hex.empty() ? "" : " ") + Word;
      return DecodeBmc(Hex, DecodeJson);
    }
    if (*DecodeRecordCommand) return DecodeRecord(RecordKind, RecordState, RecordHex, DecodeJson);
  } catch (const emu::server::ScenarioError &Error) {
    std::cerr << "emuboot: " << Error.what() << "\n";
    return 2;
  } catch (const emu::tpm::StateFileError &Error) {
    // A state file that is missing, a directory or damaged: unreadable input.
    std::cerr << "emuboot: " << Error.what() << "\n";
    return 2;
  } catch (const toolfiles::FileError &Error) {
    // An input that is no regular file or too large, an output path that is
    // no file (2); an output that could not be written (1).
    std::cerr << "emuboot: " << Error.what() << "\n";
    return Error.BadInput() ? 2 : 1;
  } catch (const ModuleError &Error) {
    std::cerr << "emuboot: cannot load driver module " << Error.what() << "\n";
    return 1;
  } catch (const CLI::ValidationError &Error) {
    std::cerr << "emuboot: " << Error.what() << "\n";
    return 2;
  } catch (const records::TpmError &Error) {
    std::cerr << "emuboot: " << Error.what() << "\n";
    return 1;
  } catch (const records::RecordError &Error) {
    // Bytes or names given to the tool that do not decode.
    std::cerr << "emuboot: " << Error.what() << "\n";
    return 2;
  } catch (const std::exception &Error) {
    std::cerr << "emuboot: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
