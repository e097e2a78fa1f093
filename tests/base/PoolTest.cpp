// SPDX-License-Identifier: BSD-2-Clause-Patent
// The library constructor, pool allocation through boot services and the
// pool guard.
#include <gtest/gtest.h>

#include "Library/BaseMemoryLib.h"
#include "Library/UefiLib.h"
#include "TestBootServices.h"

namespace {

using basetest::Pool;

class PoolHelpers : public basetest::PoolFixture {};

TEST_F(PoolHelpers, ConstructorKeepsTheTables) {
  EXPECT_EQ(gImageHandle, reinterpret_cast<EFI_HANDLE>(0x1000));
  EXPECT_EQ(gST, &SystemTable);
  EXPECT_EQ(gBS, &BootServices);
  EXPECT_EQ(gRT, &RuntimeServices);
  EXPECT_EQ(UefiLibConstructor(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EFI_SYSTEM_TABLE NoBootServices{};
  EXPECT_EQ(UefiLibConstructor(nullptr, &NoBootServices), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS, &BootServices);
}

TEST_F(PoolHelpers, AllocatesBootServicesDataAndZeroes) {
  VOID *Plain = AllocatePool(24);
  UINT8 *Zeroed = static_cast<UINT8 *>(AllocateZeroPool(137));
  ASSERT_NE(Plain, nullptr);
  ASSERT_NE(Zeroed, nullptr);
  EXPECT_TRUE(IsZeroBuffer(Zeroed, 137));
  EXPECT_EQ(Pool().TypesRequested, (std::vector<EFI_MEMORY_TYPE>{EfiBootServicesData, EfiBootServicesData}));
  FreePool(Plain);
  FreePool(Zeroed);
  FreePool(nullptr);
}

TEST_F(PoolHelpers, FailureGivesNull) {
  Pool().FailNextAllocations = 2;
  EXPECT_EQ(AllocatePool(16), nullptr);
  EXPECT_EQ(AllocateZeroPool(16), nullptr);
  gBS = nullptr;
  EXPECT_EQ(AllocatePool(16), nullptr);
}

TEST_F(PoolHelpers, GuardFreesOnEveryPathUnlessReleased) {
  {
    PoolGuard Guard(AllocatePool(8));
    Guard.Reset(AllocatePool(16));  // frees the first block
    EXPECT_EQ(Pool().Live.size(), 1u);
  }
  EXPECT_TRUE(Pool().Live.empty());
  VOID *Kept = nullptr;
  {
    PoolGuard Guard(AllocatePool(8));
    Kept = Guard.Release();
  }
  EXPECT_EQ(Pool().Live.count(Kept), 1u);
  FreePool(Kept);
}

}  // namespace
