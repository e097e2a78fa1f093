// SPDX-License-Identifier: BSD-2-Clause-Patent
// The machine state file beyond the NV image: the CMOS bank and a TPM left
// running after a boot, kept as sections and found again by the next process
// as the boot left it; a file with NV alone stays as older readers know it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "EmulatedServer.h"
#include "Emulator/Platform.h"
#include "Emulator/TpmCommands.h"
#include "Emulator/TpmEngine.h"
#include "Emulator/TpmStateFile.h"
#include "TpmTestSupport.h"

using namespace emu;
using namespace emu::tpm;
using namespace tpmtest;

namespace {

constexpr uint32_t kIndex = 0x01800107;

std::string Content(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

StateFileContents Load(const std::string &Path) {
  StateFileContents Contents;
  EXPECT_TRUE(LoadStateFile(Path, &Contents)) << Path;
  return Contents;
}

// TPM2_PCR_Extend of PCR 6, SHA-256 bank, with the empty password.
uint32_t ExtendPcr6(TpmEngine &Tpm, uint8_t Fill) {
  Bytes Command = {0x80, 0x02, 0, 0, 0, 0, 0, 0, 0x01, 0x82, 0, 0, 0, 6, 0,    0,   0,
                   9,    0x40, 0, 0, 9, 0, 0, 0, 0,    0,    0, 0, 0, 1, 0x00, 0x0B};
  Command.insert(Command.end(), 32, Fill);
  Command[5] = static_cast<uint8_t>(Command.size());
  return ResponseCode(SendRaw(Tpm, Command));
}

}  // namespace

TEST(MachineState, TheRunningTpmIsASectionThatAPowerOnDropsAndOthersStay) {
  TempDir Dir;
  const std::string Path = Dir.File("m.state");
  {
    TpmEngine Tpm(Path);
    Tpm.PowerOn();
    ASSERT_EQ(NvDefine(Tpm, {kIndex, 16, kPlatformIndex, {}}), 0u);
    Tpm.PowerOff();
  }
  EXPECT_TRUE(Load(Path).Sections.empty()) << "NV alone: the file older readers know";
  {
    TpmEngine Tpm(Path);
    Tpm.StateSections()["XTRA"] = {1, 2};
    Tpm.PowerOn();
    Tpm.LeaveRunning();
  }
  StateFileContents Left = Load(Path);
  EXPECT_EQ(Left.Sections.count(kRunningTpmSection), 1u);
  EXPECT_EQ(Left.Sections["XTRA"], Bytes({1, 2}));
  const std::string Kept = Content(Path);
  {
    // A reader resumes and stops without a word to the file.
    TpmEngine Tpm(Path, StateWrites::OnSave);
    Tpm.Resume();
    Bytes Data;
    ASSERT_EQ(NvRead(Tpm, kRhPlatform, kIndex, 16, 0, &Data), 0x14Au) << "defined, never written";
    Tpm.PowerOff();
  }
  EXPECT_EQ(Content(Path), Kept);
  {
    TpmEngine Tpm(Path);
    Tpm.PowerOn();
    EXPECT_FALSE(Tpm.KeepsRunningTpm());
  }
  StateFileContents Reset = Load(Path);
  EXPECT_EQ(Reset.Sections.count(kRunningTpmSection), 0u);
  EXPECT_EQ(Reset.Sections["XTRA"], Bytes({1, 2}));
}

TEST(MachineState, ARunningTpmIsResumedWithItsPcrsAndPlatformAuthorizationAndResetByPowerOn) {
  TempDir Dir;
  const std::string Path = Dir.File("m.state");
  const Bytes NewAuth(16, 0xA5);
  Bytes Pcr;
  {
    TpmEngine Tpm(Path);
    Tpm.PowerOn();
    ASSERT_EQ(NvDefine(Tpm, {kIndex, 16, kPlatformIndex, {}}), 0u);
    ASSERT_EQ(NvWrite(Tpm, kRhPlatform, kIndex, Bytes(16, 7)), 0u);
    ASSERT_EQ(ExtendPcr6(Tpm, 0x42), 0u);
    ASSERT_EQ(PcrRead(Tpm, 0x000B, 6, &Pcr), 0u);
    ASSERT_EQ(HierarchyChangeAuth(Tpm, kRhPlatform, NewAuth), 0u);
    Tpm.StateSections()[kCmosSection] = Bytes(128, 0x5C);
    Tpm.LeaveRunning();
  }
  {
    TpmEngine Tpm(Path);
    EXPECT_TRUE(Tpm.KeepsRunningTpm());
    EXPECT_EQ(Tpm.StateSections()[kCmosSection], Bytes(128, 0x5C));
    Tpm.Resume();
    Bytes Now, Data;
    ASSERT_EQ(PcrRead(Tpm, 0x000B, 6, &Now), 0u);
    EXPECT_EQ(Now, Pcr);
    EXPECT_EQ(NvRead(Tpm, kRhPlatform, kIndex, 16, 0, &Data), 0x9A2u) << "the boot's platform authorization holds";
    EXPECT_EQ(NvRead(Tpm, kRhPlatform, kIndex, 16, 0, &Data, NewAuth), 0u);
    // An NV change while it runs, kept with the running TPM.
    ASSERT_EQ(NvWrite(Tpm, kRhPlatform, kIndex, Bytes(16, 8), 0, NewAuth), 0u);
    Tpm.StopRunning();
  }
  {
    TpmEngine Tpm(Path);
    Tpm.Resume();
    Bytes Data;
    EXPECT_EQ(NvRead(Tpm, kRhPlatform, kIndex, 16, 0, &Data, NewAuth), 0u);
    EXPECT_EQ(Data, Bytes(16, 8));
    // A platform reset: PCRs and the platform authorization start anew; NV and CMOS stay.
    Tpm.PowerOn();
    Bytes Now;
    ASSERT_EQ(PcrRead(Tpm, 0x000B, 6, &Now), 0u);
    EXPECT_EQ(Now, Bytes(32, 0));
    EXPECT_EQ(NvRead(Tpm, kRhPlatform, kIndex, 16, 0, &Data), 0u);
    EXPECT_FALSE(Tpm.KeepsRunningTpm());
  }
  TpmEngine Tpm(Path);
  EXPECT_FALSE(Tpm.KeepsRunningTpm());
  EXPECT_EQ(Tpm.StateSections()[kCmosSection], Bytes(128, 0x5C));
}

TEST(MachineState, AProcessThatDiesWhileTheTpmRunsLeavesItsNvAndNoStaleRunningState) {
  TempDir Dir;
  const std::string Path = Dir.File("m.state");
  {
    TpmEngine Tpm(Path);
    Tpm.PowerOn();
    ASSERT_EQ(NvDefine(Tpm, {kIndex, 16, kPlatformIndex, {}}), 0u);
    ASSERT_EQ(NvWrite(Tpm, kRhPlatform, kIndex, Bytes(16, 1)), 0u);
    Tpm.LeaveRunning();
  }
  const pid_t Child = ::fork();
  if (Child == 0) {
    // Resumed, one NV commit, then gone without a word (a crash, a kill -9).
    TpmEngine Tpm(Path);
    Tpm.Resume();
    ::_exit(NvWrite(Tpm, kRhPlatform, kIndex, Bytes(16, 2)) == 0 ? 0 : 1);
  }
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  EXPECT_EQ(Load(Path).Sections.count(kRunningTpmSection), 0u) << "the running state kept before the commit is stale";
  TpmEngine Tpm(Path);
  Tpm.Resume();
  Bytes Data;
  ASSERT_EQ(NvRead(Tpm, kRhPlatform, kIndex, 16, 0, &Data), 0u);
  EXPECT_EQ(Data, Bytes(16, 2));
}

TEST(MachineState, PortsReachTheUpperCmosBank) {
  Platform Board;
  Board.SetCmosBank(Bytes(128, 0x11));
  Board.IoWrite8(0x72, 0x70);
  Board.IoWrite8(0x73, 0xAB);
  Board.IoWrite8(0x72, 0xFF);  // the index's top bit is ignored: 0x7F
  Board.IoWrite8(0x73, 0xCD);
  Board.IoWrite8(0x70, 0x71);  // the lower bank's ports do not reach it
  Board.IoWrite8(0x71, 0xEE);
  Bytes Expected(128, 0x11);
  Expected[0x70] = 0xAB;
  Expected[0x7F] = 0xCD;
  EXPECT_EQ(Board.CmosBank(), Expected);
}

TEST(MachineState, AServerFindsTheCmosBankItsStateFileKeeps) {
  TempDir Dir;
  const std::string Path = Dir.File("m.state");
  Bytes Bank(128, 0);
  Bank[0x10] = 0x42;
  Bank[0x7F] = 0x24;
  {
    TpmEngine Tpm(Path);
    Tpm.PowerOn();
    Tpm.StateSections()[kCmosSection] = Bank;
    Tpm.SaveStateFile();
  }
  emu::server::ServerOptions Options;
  Options.StateFile = Path;
  Options.WorkDirectory = Dir.File("work");
  emu::server::EmulatedServer Server(emu::server::Scenario{}, Options);
  EXPECT_EQ(Server.PowerOn().CmosBank(), Bank) << "battery-backed: a power-on keeps it";
}
