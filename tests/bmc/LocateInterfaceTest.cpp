// SPDX-License-Identifier: BSD-2-Clause-Patent
// LocateInterface on the emulated platform: a GUID installed without an
// interface is not found, and no failure leaves a stale pointer behind.
#include <gtest/gtest.h>

#include <memory>

#include "Emulator/Platform.h"
#include "Library/UefiLib.h"
#include "bmc/LocateInterface.h"

namespace {

EFI_GUID gProbeGuid = {0x5E1F0A2C, 0x1B7D, 0x4C3E, {0x9A, 0x10, 0x22, 0x6B, 0x0D, 0x41, 0x7E, 0x93}};

TEST(LocateInterface, OnlyAnInterfaceIsFound) {
  emu::Platform Board;
  Board.RunAs("Corvane", [&] { UefiLibConstructor(Board.ImageHandle("Corvane"), Board.SystemTable()); });
  int Stale = 0;
  auto Locate = [&](VOID **Interface) {
    *Interface = &Stale;
    EFI_STATUS Status = EFI_SUCCESS;
    Board.RunAs("Corvane", [&] { Status = LocateInterface(&gProbeGuid, Interface); });
    return Status;
  };
  VOID *Interface = NULL;

  // A failed call that writes nothing itself.
  Board.FailNext("LocateProtocol", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Locate(&Interface), EFI_DEVICE_ERROR);
  EXPECT_EQ(Interface, nullptr);

  EFI_HANDLE Handle = NULL;
  ASSERT_EQ(Board.InstallProtocol(&Handle, gProbeGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Locate(&Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);

  int Record = 0;
  ASSERT_EQ(Board.UninstallProtocol(Handle, gProbeGuid), EFI_SUCCESS);
  Handle = NULL;
  ASSERT_EQ(Board.InstallProtocol(&Handle, gProbeGuid, &Record), EFI_SUCCESS);
  EXPECT_EQ(Locate(&Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Record);
}

}  // namespace
