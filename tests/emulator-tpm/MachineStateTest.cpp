// The machine state file beyond the NV image: the CMOS bank and a TPM left
// running after a boot, found again by the next process as the boot left it;
// version 1 files still read, and written when nothing else is kept.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Emulator/Platform.h"
#include "Emulator/TpmEngine.h"
#include "Emulator/TpmStateFile.h"
#include "Emulator/TpmTestHelpers.h"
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

// TPM2_PCR_Extend of PCR 6, SHA-256 bank, with the empty password.
uint32_t ExtendPcr6(TpmEngine &Tpm, uint8_t Fill) {
  Bytes Command = {0x80, 0x02, 0, 0, 0, 0, 0, 0, 0x01, 0x82, 0, 0, 0, 6, 0, 0, 0, 9, 0x40, 0, 0, 9, 0, 0, 0, 0, 0,
                   0, 0, 0, 1, 0x00, 0x0B};
  Command.insert(Command.end(), 32, Fill);
  Command[5] = static_cast<uint8_t>(Command.size());
  return ResponseCode(SendRaw(Tpm, Command));
}

}  // namespace

TEST(MachineState, VersionOneWhenOnlyNvIsKeptVersionTwoOtherwiseAndBothRead) {
  TempDir Dir;
  const std::string Path = Dir.File("m.state");
  StoreMachineState(Path, {{1, 2, 3}, {}, {}});
  EXPECT_EQ(Content(Path), std::string("CVTPMNV1\3\0\0\0\1\2\3", 15));
  MachineState Full{{1, 2, 3}, Bytes(128, 0x33), {9, 9}};
  StoreMachineState(Path, Full);
  EXPECT_EQ(Content(Path).substr(0, 8), "CVTPMNV2");
  MachineState Back;
  ASSERT_TRUE(LoadMachineState(Path, &Back));
  EXPECT_EQ(Back.NvImage, Full.NvImage);
  EXPECT_EQ(Back.Cmos, Full.Cmos);
  EXPECT_EQ(Back.VolatileState, Full.VolatileState);
  Bytes Image;
  ASSERT_TRUE(LoadStateFile(Path, &Image));
  EXPECT_EQ(Image, Full.NvImage);

  for (const std::string &Bad : {std::string("CVTPMNV2CMOS\1\0\0\0\7", 17),            // no NV image
                                 std::string("CVTPMNV2NVIM\4\0\0\0\1\2", 18),           // cut section
                                 std::string("CVTPMNV2NVIM\1\0\0\0\1XXXX\1\0\0\0\1", 26)}) {  // unknown tag
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bad;
    EXPECT_THROW(LoadMachineState(Path, &Back), std::runtime_error) << Bad.size();
  }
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
    Tpm.SetCmos(Bytes(128, 0x5C));
    Tpm.LeaveRunning();
  }
  {
    TpmEngine Tpm(Path);
    EXPECT_TRUE(Tpm.KeepsRunningTpm());
    EXPECT_EQ(Tpm.Cmos(), Bytes(128, 0x5C));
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
  EXPECT_EQ(Tpm.Cmos(), Bytes(128, 0x5C));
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
  MachineState State;
  ASSERT_TRUE(LoadMachineState(Path, &State));
  EXPECT_TRUE(State.VolatileState.empty()) << "the running state kept before the commit is stale";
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
