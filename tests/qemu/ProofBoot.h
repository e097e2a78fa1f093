// SPDX-License-Identifier: BSD-2-Clause-Patent
// One boot of the proofs' machine (tests/qemu and tests/edk2): its BMC
// (ipmi_sim with the report receiver) started first, qemu/boot.sh with the
// machine's devices and the TPM state the proof keeps across its boots, then
// what the boot left: the script's output, the debug log, the current-digest
// index, the boot's time and what the BMC kept.
#pragma once
#include <iostream>
#include <string>
#include <vector>

#include "BmcProof.h"
#include "BootHarness.h"
#include "ProofRecords.h"

namespace qemu_boot {

struct Boot {
  int ExitCode = -1;
  std::string Script;   // qemu/boot.sh's output
  std::string Debug;    // the firmware's debug log
  Bytes Current;        // the current-digest index after the boot (empty without a TPM)
  std::string Seconds;  // the boot's time as boot.sh measured it
  BmcSide Bmc;          // what the machine's BMC kept
};

struct BootPlan {
  std::string SourceDir;  // the project's checkout (qemu/boot.sh)
  std::string BuildDir;   // its build (the images boot.sh adds)
  fs::path Out;           // the proof's directory: Out/Name, Out/tpm, Out/second.img
  std::string Name;       // the boot's directory under Out
  fs::path Firmware;
  std::vector<SasDisk> Disks;
  fs::path GptImage;
  std::string Before = "true";    // run with swtpm up before the boot
  std::vector<std::string> Extra;  // more QEMU arguments
  std::string BmcOptions;          // the receiver's options ("refuse=4")
  std::string BootOptions;         // more boot.sh options ("--no-summary")
  bool Tpm = true;  // false: no TPM device and no BMC; the firmware's shell ends the boot
};

inline Boot RunBoot(const BootPlan &Plan) {
  const fs::path Dir = Plan.Out / Plan.Name;
  fs::create_directories(Dir);
  bmc_sim::BmcSimulator Bmc;
  std::string BmcStart;
  std::string Command = Plan.SourceDir + "/qemu/boot.sh " + Plan.BootOptions + " --build " + Quote(Plan.BuildDir) +
                        " --out " + Quote(Dir.string()) + " --firmware " + Quote(Plan.Firmware.string());
  if (Plan.Tpm) {
    BmcStart = Bmc.Start(Dir / "bmc", BMC_RECEIVER_PLUGIN, Plan.BmcOptions);
    Command += " --tpm-state " + Quote((Plan.Out / "tpm").string()) + " --before " + Quote(Plan.Before) +
               " --after " + Quote("tpm2_nvread 0x01800110 -C p -s 256 -o " + (Dir / "current.bin").string());
  } else {
    Command += " --no-tpm --timeout 240";
  }
  for (const std::string &Argument :
       ProofMachine(Plan.Disks, Plan.GptImage, Plan.Out / "second.img", Plan.Tpm ? Bmc.SerialPort() : 0))
    Command += " --qemu-arg " + Quote(Argument);
  for (const std::string &Argument : Plan.Extra) Command += " --qemu-arg " + Quote(Argument);
  const CommandResult Result = RunCommand(Command);
  Boot Run;
  Run.ExitCode = Result.ExitCode;
  Run.Script = Result.Output;
  Run.Debug = ReadText(Dir / "DEBUG.log");
  if (Plan.Tpm) {
    Run.Current = ReadBytes(Dir / "current.bin");
    Run.Seconds = ReadText(Dir / "boot-seconds");
    Run.Bmc = ReadBmcSide(Bmc, BmcStart);
  }
  while (!Run.Seconds.empty() && Run.Seconds.back() == '\n') Run.Seconds.pop_back();
  std::cout << "boot " << Plan.Name << ": "
            << (Plan.Tpm ? Run.Seconds + " s" : "QEMU status " + std::to_string(Run.ExitCode))
            << "  log: " << (Dir / "DEBUG.log").string() << "\n";
  return Run;
}

}  // namespace qemu_boot
