// SPDX-License-Identifier: BSD-2-Clause-Patent
// corvane-nv: provision, capture and accept the metric-check run's records
// on any TPM 2.0, through tpm2-tss (a real TPM, swtpm, the simulator
// protocol, or an emulated machine's state file through corvane-nv-tpm).
//
//   corvane-nv define  --tcti T [--auth-file F | --cmos [SRC]] [--replace]   (--state STATE: made when missing)
//   corvane-nv capture --tcti T --event-log LOG [--auth-file F | --cmos [SRC]] [--after-reset]
//   corvane-nv accept  --tcti T --event-log LOG [--cmos [SRC] | --auth-file F]
//   corvane-nv show|diff (--tcti T | --state STATE | --reference F --current F --slots F) [--event-log LOG] [--json]
//   corvane-nv attest enrol    --tcti T --ak-public F [--ek-public F] [--ek-cert F]
//   corvane-nv attest quote    --tcti T --nonce HEX [--event-log LOG] --out EVIDENCE
//   corvane-nv attest activate --tcti T --challenge F --secret-out F
//
// --state STATE stands for --tcti cmd:"corvane-nv-tpm STATE" (the helper
// installed beside this program). Exit: 0 done, 1 runtime failure (the TPM
// refused or does not hold what it must), 2 unreadable input or command line.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "AttestCommands.h"
#include "Emulator/TpmStateFile.h"
#include "NvCommands.h"
#include "Records.h"
#include "ToolError.h"
#include "ToolFiles.h"

namespace {

using namespace corvanenv;

constexpr char kDefaultCmos[] = "/dev/port";

/** One shell word (the cmd TCTI runs its command through the shell). */
std::string ShellWord(const std::string &Word) {
  std::string Quoted = "'";
  for (char C : Word) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

/** The helper beside this program, for --state. */
std::string HelperPath() {
  std::error_code Error;
  std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  if (Error) return "corvane-nv-tpm";
  return (Self.parent_path() / "corvane-nv-tpm").string();
}

// The lock of the machine or TPM this run uses, held until it exits.
std::optional<emu::tpm::StateFileLock> gLock;

/**
  Locks a TPM named by a TCTI string for this run: two tools never
  interleave their commands on one TPM (a capture's three writes stay
  together). The lock file is <dir>/corvane-nv.<TPM>.lock, dir from
  CORVANE_NV_LOCK_DIR or /run/lock; /dev/tpmrmN and /dev/tpmN are one TPM.
**/
void LockTpm(const std::string &Tcti) {
  std::string Key = Tcti;
  for (const char *Prefix : {"device:/dev/tpmrm", "device:/dev/tpm"}) {
    if (Key.rfind(Prefix, 0) == 0) Key = "tpm" + Key.substr(std::strlen(Prefix));
  }
  if (Key == "device" || Key == "device:") Key = "tpm0";
  for (char &C : Key) {
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  }
  // A long TCTI (a cmd: line) by its digest: a file name has 255 bytes at most.
  constexpr size_t kLongest = 64;
  if (Key.size() > kLongest) {
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned Length = 0;
    EVP_Digest(Tcti.data(), Tcti.size(), Digest, &Length, EVP_sha256(), nullptr);
    Key = Key.substr(0, 24) + "_" + rec::HexString(Digest, 12);
  }
  const char *Dir = std::getenv("CORVANE_NV_LOCK_DIR");
  std::string Where = Dir != nullptr && *Dir != 0 ? Dir : "/run/lock";
  if (::access(Where.c_str(), W_OK) != 0 && (Dir == nullptr || *Dir == 0)) Where = "/tmp";
  try {
    gLock.emplace(Where + "/corvane-nv." + Key);
  } catch (const std::runtime_error &Error) {
    RuntimeFailure(Error.what());
  }
}

/**
  The cmd TCTI of a state file; define may start a new machine, every other
  command needs one that exists. Writes: the run may write (a reader locks
  the machine only where its lock file exists, and makes nothing beside it).
**/
std::string StateTcti(const std::string &State, bool AllowNew, bool Writes) {
  // The helper loads and replaces the file; one that is no regular file, too
  // large or damaged is refused here as the input it is (2), not later as a
  // TPM that cannot be reached.
  emu::tpm::StateFileContents Contents;
  bool Found = false;
  try {
    toolfiles::CheckReplaceable(State, "TPM state file");
    Found = emu::tpm::LoadStateFile(State, &Contents);
  } catch (const std::runtime_error &Error) {
    BadInput(Error.what());
  }
  for (auto &[Tag, Data] : Contents.Sections) OPENSSL_cleanse(Data.data(), Data.size());  // the CMOS copy
  if (!AllowNew && !Found) BadInput(State + ": no such state file");
  // The machine is this run's until it exits; the helper of each connection shares the lock.
  try {
    gLock.emplace(State, Writes);
  } catch (const std::runtime_error &Error) {
    RuntimeFailure(Error.what());
  }
  gLock->ShareWithChildren();
  return "cmd:" + ShellWord(HelperPath()) + (AllowNew ? " --new " : " ") + ShellWord(State);
}

// One subcommand's options.
struct Options {
  std::string Tcti, State, AuthFile, Cmos, EventLog;
  std::string ReferenceFile, CurrentFile, SlotListFile;
  bool CmosGiven = false;
  bool AfterReset = false;
  bool Pcr6Extended = false;
  bool Json = false;
};

/** --tcti and, where a state file may stand for it, --state. */
void AddTpm(CLI::App &Command, Options &O, bool StateAllowed) {
  Command.add_option("--tcti", O.Tcti,
                     "The TPM: device:/dev/tpmrm0, swtpm:host=H,port=P, mssim:host=H,port=P, cmd:\"corvane-nv-tpm "
                     "STATE\"");
  if (StateAllowed) Command.add_option("--state", O.State, "An emulated machine's state file (through corvane-nv-tpm)");
}

/** --auth-file and --cmos. */
void AddAuth(CLI::App &Command, Options &O, bool CmosDefault) {
  Command.add_option("--auth-file", O.AuthFile, "Platform authorization: the raw bytes of this file");
  Command
      .add_option("--cmos", O.Cmos,
                  "Platform authorization: the copy the run left in CMOS 0x70-0x7F, read from /dev/port (root) or "
                  "from an emulated machine's state file" +
                      std::string(CmosDefault ? " (the default, from /dev/port)" : ""))
      ->expected(0, 1)
      ->default_str(kDefaultCmos);
}

/** --pcr6-extended: the log tied by its inventory alone when PCR 6 was extended after the boot. */
void AddPcr6Extended(CLI::App &Command, Options &O) {
  Command.add_flag("--pcr6-extended", O.Pcr6Extended,
                   "PCR 6 was extended after the boot (by anyone with TPM access): tie the log to the current record "
                   "by its inventory alone");
}

/** Where the platform value comes from; accept defaults to the CMOS copy. */
AuthSource AuthOf(const Options &O, CLI::App &Command, bool CmosDefault) {
  const bool CmosGiven = Command.count("--cmos") > 0;
  if (CmosGiven && !O.AuthFile.empty()) throw CLI::ValidationError("--cmos", "give --cmos or --auth-file, not both");
  if (!O.AuthFile.empty()) return {AuthSource::Kind::File, O.AuthFile};
  if (CmosGiven || CmosDefault) return {AuthSource::Kind::Cmos, O.Cmos.empty() ? kDefaultCmos : O.Cmos};
  return {};
}

/** The TCTI string of --tcti or --state. */
std::string TctiOf(const Options &O, bool Writes, bool AllowNew = false) {
  if (!O.State.empty() && !O.Tcti.empty()) throw CLI::ValidationError("--state", "give --tcti or --state, not both");
  if (!O.State.empty()) return StateTcti(O.State, AllowNew, Writes);
  if (O.Tcti.empty()) throw CLI::ValidationError("--tcti", "name the TPM with --tcti (or --state)");
  LockTpm(O.Tcti);
  return O.Tcti;
}

}  // namespace

int main(int argc, char **argv) {
  // The stack's own log lines would repeat every refusal this tool explains;
  // TSS2_LOG set by the user still wins.
  ::setenv("TSS2_LOG", "all+NONE", 0);
  CLI::App App{"Provision, capture and accept the metric-check run's records on a TPM (tpm2-tss)"};
  App.require_subcommand(1);

  Options Define, Capture, Accept, Show, Diff;
  CLI::App *DefineCommandLine = App.add_subcommand(
      "define", "Define the run's three NV indices under the platform hierarchy and write each once with zeros");
  AddTpm(*DefineCommandLine, Define, true);
  AddAuth(*DefineCommandLine, Define, false);
  bool Replace = false;
  DefineCommandLine->add_flag("--replace", Replace,
                              "Define anew, with the run's attributes, each index that others besides the platform may "
                              "write; its record is kept in a file meanwhile and written back");

  CLI::App *CaptureCommandLine = App.add_subcommand(
      "capture", "Make this boot's digests the reference and its disks the slot list (factory, after the first boot)");
  CLI::App *AcceptCommandLine =
      App.add_subcommand("accept", "The same after an approved change, authorized with the run's CMOS copy (field)");
  for (auto [Command, O, CmosDefault] :
       {std::tuple{CaptureCommandLine, &Capture, false}, std::tuple{AcceptCommandLine, &Accept, true}}) {
    AddTpm(*Command, *O, true);
    AddAuth(*Command, *O, CmosDefault);
    Command
        ->add_option("--event-log", O->EventLog,
                     "The boot's TCG event log (/sys/kernel/security/tpm0/binary_bios_measurements)")
        ->required();
    Command->add_flag("--after-reset", O->AfterReset,
                      "The TPM was reset since the boot (PCR 6 all zero): tie the log to the current record by its "
                      "inventory alone");
    AddPcr6Extended(*Command, *O);
    Command->add_flag("--json", O->Json, "Print JSON");
  }

  CLI::App *ShowCommandLine = App.add_subcommand("show", "Decode the three records and what the run would report");
  CLI::App *DiffCommandLine = App.add_subcommand("diff", "Only what the run would report: changed metrics and slots");
  for (auto [Command, O] : {std::pair{ShowCommandLine, &Show}, std::pair{DiffCommandLine, &Diff}}) {
    AddTpm(*Command, *O, true);
    Command->add_option("--reference", O->ReferenceFile, "MetricReferenceRecord dump (tpm2_nvread -o)");
    Command->add_option("--current", O->CurrentFile, "MetricCurrentRecord dump");
    Command->add_option("--slots", O->SlotListFile, "OemTpmNv2 dump");
    Command->add_option("--event-log", O->EventLog, "The boot's TCG event log, for the slot comparison");
    AddPcr6Extended(*Command, *O);
    Command->add_flag("--json", O->Json, "Print JSON");
  }

  // The server's side of attestation (docs/attestation.md).
  CLI::App *Attest = App.add_subcommand("attest", "Attestation: enrol the AK, quote the boot, activate a credential");
  Attest->require_subcommand(1);
  Options Enrol, Quote, Activate;
  EnrolFiles EnrolOut;
  std::string Nonce, EvidenceOut, Challenge, SecretOut;
  CLI::App *EnrolCommandLine =
      Attest->add_subcommand("enrol", "Make or find the attestation key; write its public part");
  CLI::App *QuoteCommandLine =
      Attest->add_subcommand("quote", "Quote PCRs 1, 5, 6, 7, certify the three records: one evidence file");
  CLI::App *ActivateCommandLine =
      Attest->add_subcommand("activate", "TPM2_ActivateCredential of a verifier's challenge");
  for (auto [Command, O] : {std::pair{EnrolCommandLine, &Enrol}, std::pair{QuoteCommandLine, &Quote},
                            std::pair{ActivateCommandLine, &Activate}}) {
    AddTpm(*Command, *O, true);
  }
  EnrolCommandLine->add_option("--ak-public", EnrolOut.AkPublic, "Write the AK's TPM2B_PUBLIC here")->required();
  EnrolCommandLine->add_option("--ek-public", EnrolOut.EkPublic, "Write the EK's TPM2B_PUBLIC here");
  EnrolCommandLine->add_option("--ek-cert", EnrolOut.EkCert, "Write the EK certificate (DER) here, if the TPM has one");
  EnrolCommandLine->add_flag("--json", Enrol.Json, "Print JSON");
  QuoteCommandLine->add_option("--nonce", Nonce, "The verifier's nonce, hex")->required();
  QuoteCommandLine->add_option("--event-log", Quote.EventLog,
                               "The boot's TCG event log (default /sys/kernel/security/tpm0/binary_bios_measurements)");
  QuoteCommandLine->add_option("--out", EvidenceOut, "Write the evidence here")->required();
  QuoteCommandLine->add_flag("--json", Quote.Json, "Print JSON");
  ActivateCommandLine->add_option("--challenge", Challenge, "The challenge from corvane-verify challenge")->required();
  ActivateCommandLine->add_option("--secret-out", SecretOut, "Write the recovered secret here (mode 0600)")->required();

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError &Error) {
    const int Code = App.exit(Error);
    return Code == 0 ? 0 : kExitBadInput;
  }
  try {
    if (*EnrolCommandLine) {
      EnrolCommand(TctiOf(Enrol, true), EnrolOut, Enrol.Json);
    } else if (*QuoteCommandLine) {
      QuoteCommand(TctiOf(Quote, false), Nonce, Quote.EventLog, EvidenceOut, Quote.Json);
    } else if (*ActivateCommandLine) {
      ActivateCommand(TctiOf(Activate, false), Challenge, SecretOut);
    } else if (*DefineCommandLine) {
      // The records kept during --replace go beside the state file, or into the working directory.
      const std::string KeepPrefix = Define.State.empty() ? "corvane-nv" : Define.State;
      DefineCommand(TctiOf(Define, true, true), AuthOf(Define, *DefineCommandLine, false), Replace, KeepPrefix, Output{});
    } else if (*CaptureCommandLine) {
      CaptureCommand(TctiOf(Capture, true), AuthOf(Capture, *CaptureCommandLine, false), Capture.EventLog, false,
                     {Capture.AfterReset, Capture.Pcr6Extended}, Output{Capture.Json});
    } else if (*AcceptCommandLine) {
      CaptureCommand(TctiOf(Accept, true), AuthOf(Accept, *AcceptCommandLine, true), Accept.EventLog, true,
                     {Accept.AfterReset, Accept.Pcr6Extended}, Output{Accept.Json});
    } else {
      const bool IsDiff = DiffCommandLine->parsed();
      Options &O = IsDiff ? Diff : Show;
      RecordSource Source;
      const bool Files = !O.ReferenceFile.empty() || !O.CurrentFile.empty() || !O.SlotListFile.empty();
      if (Files) {
        if (!O.Tcti.empty() || !O.State.empty()) {
          throw CLI::ValidationError("--reference", "give a TPM (--tcti/--state) or record files, not both");
        }
        if (O.ReferenceFile.empty() || O.CurrentFile.empty() || O.SlotListFile.empty()) {
          throw CLI::ValidationError("--reference", "give all three record files: --reference, --current and --slots");
        }
        Source = {"", O.ReferenceFile, O.CurrentFile, O.SlotListFile};
      } else {
        Source.Tcti = TctiOf(O, false);
      }
      std::optional<std::string> Log;
      if (!O.EventLog.empty()) Log = O.EventLog;
      ShowCommand(Source, Log, {false, O.Pcr6Extended}, IsDiff, Output{O.Json});
    }
  } catch (const CLI::ValidationError &Error) {
    std::cerr << "corvane-nv: " << Error.what() << "\n";
    return kExitBadInput;
  } catch (const ToolError &Error) {
    std::cerr << "corvane-nv: " << Error.what() << "\n";
    return Error.ExitStatus();
  } catch (const rec::RecordError &Error) {
    std::cerr << "corvane-nv: " << Error.what() << "\n";
    return kExitBadInput;
  } catch (const std::exception &Error) {
    std::cerr << "corvane-nv: " << Error.what() << "\n";
    return kExitRuntime;
  }
  return 0;
}
