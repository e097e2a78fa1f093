// SPDX-License-Identifier: BSD-2-Clause-Patent
// Corvane and Dravik on a stock EDK II platform whose processor has no
// RDRAND: OVMF's DEBUG build from Debian's 2022.11 source with only the
// integrator's changes and the package's support module (no test-only
// driver), booted on QEMU's qemu64 processor model. OVMF's RngLib instance
// needs no RDRAND and the drivers assert nothing of the processor, so the
// run completes (its random numbers come from the TPM) and the boot goes on
// to the shell, whose startup.nsh powers the machine off. A driver that
// asserted RDRAND support would dead-loop in this DEBUG build instead.
#include <gtest/gtest.h>

#include <iostream>

#include "BmcProof.h"
#include "BootHarness.h"
#include "Edk2Main.h"
#include "ProofRecords.h"

namespace {

using namespace qemu_boot;

const fs::path kCache = EDK2_CACHE;
const char kCorvaneGuid[] = "07A13587-A014-5A33-B756-4089F8B2B914";

fs::path Out() { return fs::path(BUILD_DIR) / "edk2-cpu"; }

TEST(Edk2Cpu, RunCompletesAndTheShellIsReachedWithoutRdrand) {
  fs::remove_all(Out());
  fs::create_directories(Out());
  const CommandResult Disks = RunCommand("truncate -s 8M " + Quote((Out() / "gpt.img").string()) + " && truncate -s 8M " +
                                         Quote((Out() / "second.img").string()));
  ASSERT_EQ(Disks.ExitCode, 0) << Disks.Output;
  // QEMU's qemu64 model reports no RDRAND (CPUID leaf 1, ECX bit 30).
  const CommandResult Cpu = RunCommand("qemu-system-x86_64 -cpu help");
  ASSERT_NE(Cpu.Output.find("qemu64"), std::string::npos) << Cpu.Output;

  bmc_sim::BmcSimulator Bmc;
  const std::string BmcStart = Bmc.Start(Out() / "bmc", BMC_RECEIVER_PLUGIN);
  ASSERT_EQ(BmcStart, "");
  std::string Command = std::string(PROJECT_SOURCE_DIR) + "/qemu/boot.sh --no-summary --cpu qemu64 --timeout 240 --build " +
                        Quote(PROJECT_BUILD_DIR) + " --out " + Quote(Out().string()) + " --firmware " +
                        Quote((kCache / "out-debug" / "OVMF_CODE.fd").string()) + " --before " +
                        Quote(Quote(CORVANE_NV) + " define --tcti \"$TPM2TOOLS_TCTI\"");
  for (const std::string &Argument : ProofMachine({{2, 7, "SAS-A0002"}}, Out() / "gpt.img", Out() / "second.img", Bmc.SerialPort()))
    Command += " --qemu-arg " + Quote(Argument);
  const CommandResult Boot = RunCommand(Command);
  const std::string Debug = ReadText(Out() / "DEBUG.log");
  std::cout << "boot: " << ReadText(Out() / "boot-seconds") << "  log: " << (Out() / "DEBUG.log").string() << "\n";

  // The machine powered itself off: only the shell's startup.nsh does that
  // here (a dead loop would have ended in the time-out, 124).
  EXPECT_EQ(Boot.ExitCode, 0) << Boot.Output;
  EXPECT_EQ(Debug.find("ASSERT"), std::string::npos) << Debug.substr(Debug.find("ASSERT"), 300);
  const size_t Corvane = Debug.find(std::string("Loading driver ") + kCorvaneGuid + "\r\n");
  ASSERT_NE(Corvane, std::string::npos) << Debug;
  const size_t Start = Debug.find("[QEL_OEM]OemTpm2NvFunction Start\r\n", Corvane);
  ASSERT_NE(Start, std::string::npos);
  // The whole run, the authorization change at its end included.
  const size_t Change = Debug.find("Setting PhRandomization\n", Start);
  EXPECT_NE(Change, std::string::npos);
  EXPECT_NE(Debug.find("[QEL_OEM]OemTpm2NvFunction End\n", Start), std::string::npos);
  // BDS went on past the run to the shell.
  EXPECT_NE(Debug.find("EFI Internal Shell", Start), std::string::npos);
}

}  // namespace

int main(int Argc, char **Argv) {
  return RunEdk2Tests(Argc, Argv, {"qemu-system-x86_64", "swtpm", "swtpm_ioctl", "tpm2_nvdefine"}, "--target DEBUG");
}
