// SPDX-License-Identifier: BSD-2-Clause-Patent
// The drivers on real firmware: OVMF with both images in its DXE volume, booted
// in QEMU with swtpm as the TPM. One boot (qemu/boot.sh) serves every case:
// before it, tpm2-tools provisions an NV index under platform authorization;
// during it, the test-only platform driver (before the drivers under test) and
// check driver (after them) report from inside; after it, tpm2-tools reads the
// TPM state back.
#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "BootHarness.h"
#include "DispatchProof.h"
#include "QemuReport.h"

namespace {

using namespace qemu_boot;

constexpr unsigned kProvisionedIndex = kProbeTestIndex;
constexpr unsigned kProvisionedSize = 256;

// What the one boot left behind.
struct BootRun {
  int ExitCode = -1;
  std::string Script;  // boot.sh's output
  std::string Debug;   // port 0x402
  Bytes Pattern;       // provisioned into kProvisionedIndex
  Bytes ReadBack;      // kProvisionedIndex after the boot
};

class FirmwareBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Boot = new BootRun;
    const fs::path Out = fs::path(BUILD_DIR) / "qemu-test";
    fs::remove_all(Out);
    fs::create_directories(Out);
    std::mt19937 Random(9);
    for (unsigned Index = 0; Index < kProvisionedSize; ++Index) Boot->Pattern.push_back(static_cast<uint8_t>(Random()));
    {
      std::ofstream Pattern(Out / "pattern.bin", std::ios::binary);
      Pattern.write(reinterpret_cast<const char *>(Boot->Pattern.data()), kProvisionedSize);
    }
    char Index[16];
    std::snprintf(Index, sizeof Index, "0x%08x", kProvisionedIndex);
    const std::string Provision = std::string("tpm2_nvdefine ") + Index + " -C p -s " +
                                  std::to_string(kProvisionedSize) +
                                  " -a 'ppread|ppwrite|platformcreate|authread|authwrite|no_da' && tpm2_nvwrite " +
                                  Index + " -C p -i " + (Out / "pattern.bin").string();
    const std::string Inspect = std::string("tpm2_nvread ") + Index + " -C p -s " + std::to_string(kProvisionedSize) +
                                " -o " + (Out / "read-back.bin").string();
    const CommandResult Result = RunCommand(std::string(SOURCE_DIR) + "/qemu/boot.sh --build " + Quote(BUILD_DIR) +
                                            " --out " + Quote(Out.string()) + " --before " + Quote(Provision) +
                                            " --after " + Quote(Inspect));
    Boot->ExitCode = Result.ExitCode;
    Boot->Script = Result.Output;
    Boot->Debug = ReadText(Out / "DEBUG.log");
    const std::string Back = ReadText(Out / "read-back.bin");
    Boot->ReadBack.assign(Back.begin(), Back.end());
    // For the record: how long the boot took and what packaging did.
    std::cout << Boot->Script << "boot seconds: " << ReadText(Out / "boot-seconds");
  }
  static void TearDownTestSuite() {
    delete Boot;
    Boot = nullptr;
  }
  static size_t Find(const std::string &Text) { return Boot->Debug.find(Text); }
  static BootRun *Boot;
};

BootRun *FirmwareBoot::Boot = nullptr;

TEST_F(FirmwareBoot, EndsByItselfWithTheCheckDriverPoweringOff) {
  EXPECT_EQ(Boot->ExitCode, 0) << Boot->Script;
  EXPECT_NE(Find(kCheckStartLine), std::string::npos) << Boot->Debug;
  EXPECT_NE(Find(kCheckPowerOffLine), std::string::npos);
  EXPECT_EQ(Find(QEMU_CHECK_TAG "ResetSystem returned"), std::string::npos);
}

TEST_F(FirmwareBoot, BothDriversAreDispatchedFromTheFirmwareVolumeInTheirOrder) {
  // The console and platform drivers stay loaded: the check driver finds them
  // among the loaded images. The images after the console driver are
  // recorded by it as the core loads them (an image whose entry fails is
  // unloaded again, so the check driver's list cannot show it).
  auto FileGuid = [](const char *Name) { return DerivedFileGuid(Name); };
  auto LoadOf = [&](const char *Name) { return Find(QEMU_PLATFORM_TAG "load file=" + FileGuid(Name) + "\n"); };
  for (const char *Name : {kConsoleFileName, kPlatformFileName})
    EXPECT_NE(Find(QEMU_CHECK_TAG "loaded-image file=" + FileGuid(Name) + "\n"), std::string::npos) << Name << Boot->Debug;
  const size_t Console = Find(kConsoleStartLine);
  ASSERT_NE(Console, std::string::npos) << Boot->Debug;
  // Dravik needs only boot services: it is loaded before the platform
  // driver, which waits for every architectural protocol. Corvane waits for
  // the trigger the platform driver installs once it connected storage.
  const std::vector<std::string> Order = {"Dravik", kPlatformFileName, "Corvane", kCheckFileName};
  size_t Previous = Console;
  for (const std::string &Name : Order) {
    const size_t At = LoadOf(Name.c_str());
    ASSERT_NE(At, std::string::npos) << Name << " was not loaded from a firmware-volume file\n" << Boot->Debug;
    EXPECT_GT(At, Previous) << Name << " was loaded out of order";
    Previous = At;
  }
  const size_t Trigger = Find(QEMU_PLATFORM_TAG "installed DravikTrigger: Success\n");
  ASSERT_NE(Trigger, std::string::npos) << Boot->Debug;
  EXPECT_GT(Trigger, Find(QEMU_PLATFORM_TAG "connected "));
  EXPECT_LT(Trigger, LoadOf("Corvane"));
  // Each driver's entry ran: its own lines, after its load and before the
  // check driver's.
  const size_t Check = Find(kCheckStartLine);
  size_t Earlier = 0;
  for (const auto &Proof : kDriverDispatchProofs) {
    size_t At = std::string::npos;
    for (const std::string &Text : Proof.Lines) At = std::min(At, Find(Text));
    ASSERT_NE(At, std::string::npos) << Proof.FileName << " printed none of its entry lines\n" << Boot->Debug;
    EXPECT_GT(At, LoadOf(Proof.FileName));
    EXPECT_GE(At, Earlier) << Proof.FileName << " ran out of order";
    EXPECT_LT(At, Check);
    Earlier = At;
  }
  // Dravik's first pass ran at its entry, before any storage was connected.
  EXPECT_LT(Find("Get SCSI Hdd information Starting...\n"), Find(kPlatformStartLine));
}

TEST_F(FirmwareBoot, EmptyPlatformPasswordWorksBeforeCorvaneAndFailsAfterIt) {
  // Before the end of DXE and before Corvane, the platform hierarchy still has
  // the empty password: the read of the provisioned index succeeds and shows
  // what was written.
  const unsigned Size = kProvisionedSize;
  EXPECT_NE(Find(Line(kProbeNvPublicFormat, QEMU_PLATFORM_TAG, kProvisionedIndex, 0u, Size, 0x62050005u)),
            std::string::npos)
      << Boot->Debug;
  EXPECT_NE(Find(Line(kProbeNvReadFormat, QEMU_PLATFORM_TAG, kProvisionedIndex, 0u, kProbeNvReadBytes,
                      HexBytes(Boot->Pattern, kProbeNvReadBytes).c_str())),
            std::string::npos)
      << Boot->Debug;
  // Corvane's run ends by giving the platform hierarchy a random
  // authorization: the same read now answers TPM_RC_BAD_AUTH.
  EXPECT_NE(Find(Line(kProbeNvReadFormat, QEMU_CHECK_TAG, kProvisionedIndex, 0x9A2u, 0, "-")), std::string::npos)
      << Boot->Debug;
  // An index nobody defined answers TPM_RC_HANDLE for handle 1.
  EXPECT_NE(Find(Line(kProbeNvPublicFormat, QEMU_CHECK_TAG, kProbeNvIndices[0], 0x18Bu, 0, 0u)), std::string::npos);
}

TEST_F(FirmwareBoot, TpmStateOutlivesTheBootAndReadsBackWithTpm2Tools) {
  EXPECT_EQ(Boot->ReadBack, Boot->Pattern) << Boot->Script;
}

}  // namespace

int main(int Argc, char **Argv) {
  const std::string Missing =
      MissingPrerequisite({"qemu-system-x86_64", "swtpm", "swtpm_ioctl", "tpm2_nvdefine", "tpm2_nvread"});
  if (!Missing.empty()) {
    std::printf("SKIP: %s; install qemu-system-x86, ovmf, swtpm and tpm2-tools (scripts/deps.sh test)\n",
                Missing.c_str());
    return kSkipped;
  }
  ::testing::InitGoogleTest(&Argc, Argv);
  return RUN_ALL_TESTS();
}
