// SPDX-License-Identifier: BSD-2-Clause-Patent
// Loading a driver module as firmware loads an image: its entry runs on the
// platform, its lines arrive with level and image, and its globals start
// fresh on every platform.
#include <gtest/gtest.h>

#include "Emulator/Platform.h"
#include "Library/DebugLib.h"
#include "TestGuids.h"

namespace {

constexpr const char *kEntry = "EmuTestDriverEntry";

TEST(ModuleLoad, EntryRunsWithItsImageAndItsLinesArrive) {
  emu::Platform P;
  ASSERT_EQ(P.LoadDriver(TEST_DRIVER_MODULE, kEntry, "TestDriver"), EFI_SUCCESS) << P.LastLoadError();
  ASSERT_EQ(P.Log().size(), 2u);
  EXPECT_EQ(P.Log()[0].Level, DEBUG_INFO);
  EXPECT_EQ(P.Log()[0].Text, "TestDriver entry 1\n");
  EXPECT_EQ(P.Log()[0].Image, "TestDriver");
  EXPECT_EQ(P.Log()[1].Level, DEBUG_ERROR);
  EXPECT_EQ(P.Log()[1].Text, "TestDriver error line\n");

  auto Live = P.LiveAllocations();
  ASSERT_EQ(Live.size(), 1u);  // the block it keeps
  EXPECT_EQ(Live[0].Owner, "TestDriver");
  EXPECT_EQ(Live[0].Size, 32u);
  EXPECT_NE(P.ImageHandle("TestDriver"), nullptr);

  // Its notify runs as the driver even when the platform installs the trigger.
  EFI_HANDLE H = nullptr;
  int Trigger = 0;
  ASSERT_EQ(P.InstallProtocol(&H, gEmuTestTriggerGuid, &Trigger), EFI_SUCCESS);
  ASSERT_EQ(P.Log().size(), 3u);
  EXPECT_EQ(P.Log()[2].Text, "TestDriver notified\n");
  EXPECT_EQ(P.Log()[2].Image, "TestDriver");
  EXPECT_EQ(P.CurrentImage(), "platform");
  EXPECT_TRUE(P.TplErrors().empty());
}

UINTN LoadAndReadCounter(emu::Platform &P, const char *Name) {
  EXPECT_EQ(P.LoadDriver(TEST_DRIVER_MODULE, kEntry, Name), EFI_SUCCESS) << P.LastLoadError();
  auto Handles = P.HandlesWith(gEmuTestDriverProtocolGuid);
  return *static_cast<UINTN *>(P.FindProtocol(Handles.back(), gEmuTestDriverProtocolGuid));
}

TEST(ModuleLoad, GlobalsStartFreshOnEveryLoad) {
  {
    emu::Platform P;
    EXPECT_EQ(LoadAndReadCounter(P, "First"), 1u);
    // A second load on the same platform is a second image with its own data.
    EXPECT_EQ(LoadAndReadCounter(P, "Second"), 1u);
    auto Handles = P.HandlesWith(gEmuTestDriverProtocolGuid);
    ASSERT_EQ(Handles.size(), 2u);
    EXPECT_NE(P.FindProtocol(Handles[0], gEmuTestDriverProtocolGuid),
              P.FindProtocol(Handles[1], gEmuTestDriverProtocolGuid));
  }
  emu::Platform Next;
  EXPECT_EQ(LoadAndReadCounter(Next, "Again"), 1u);
}

TEST(ModuleLoad, FailuresAreReported) {
  emu::Platform P;
  EXPECT_EQ(P.LoadDriver("/nonexistent/Driver.so", kEntry, "Missing"), EFI_LOAD_ERROR);
  EXPECT_FALSE(P.LastLoadError().empty());
  EXPECT_EQ(P.LoadDriver(TEST_DRIVER_MODULE, "NoSuchEntry", "Wrong"), EFI_LOAD_ERROR);
  // An entry that fails a service returns that status.
  P.FailNext("InstallProtocolInterface", 1);
  EXPECT_EQ(P.LoadDriver(TEST_DRIVER_MODULE, kEntry, "Failing"), EFI_OUT_OF_RESOURCES);
}

TEST(ModuleLoadDeath, SecondLivePlatformAborts) {
  EXPECT_DEATH(
      {
        emu::Platform First;
        emu::Platform Second;
      },
      "second platform");
}

}  // namespace
