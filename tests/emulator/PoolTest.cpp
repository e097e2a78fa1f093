// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pool accounting: what is live and whose it is, and bad frees recorded
// without a crash.
#include <gtest/gtest.h>

#include "Emulator/Platform.h"

namespace {

// Allocates and frees through boot services, then reads the platform's accounting: live blocks
// with size, type and owner, current and peak bytes, and a list of bad frees. The owner is the
// image running at the time of the call, which RunAs sets. A bad free returns an error and leaves
// a record, so a test can go on and inspect it.
class Pool : public ::testing::Test {
 protected:
  emu::Platform P;
  EFI_BOOT_SERVICES *Bs = P.SystemTable()->BootServices;
};

TEST_F(Pool, ALeakShowsWithItsOwner) {
  void *Kept = nullptr, *Freed = nullptr;
  P.RunAs("Leaky", [&] {
    ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 24, &Kept), EFI_SUCCESS);
    ASSERT_EQ(Bs->AllocatePool(EfiRuntimeServicesData, 100, &Freed), EFI_SUCCESS);
  });
  // 24 + 100: both memory types count toward one total.
  EXPECT_EQ(P.PoolBytesInUse(), 124u);
  ASSERT_EQ(Bs->FreePool(Freed), EFI_SUCCESS);
  auto Live = P.LiveAllocations();
  ASSERT_EQ(Live.size(), 1u);
  EXPECT_EQ(Live[0].Address, Kept);
  EXPECT_EQ(Live[0].Size, 24u);
  EXPECT_EQ(Live[0].Type, EfiBootServicesData);
  EXPECT_EQ(Live[0].Owner, "Leaky");
  // The peak keeps the 124 bytes reached before the free, although only 24 are live now.
  EXPECT_EQ(P.PeakPoolBytes(), 124u);
  EXPECT_TRUE(P.PoolErrors().empty());
}

TEST_F(Pool, DoubleAndUnknownFreesAreRecordedNotFatal) {
  void *Block = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &Block), EFI_SUCCESS);
  ASSERT_EQ(Bs->FreePool(Block), EFI_SUCCESS);
  // The block was allocated outside RunAs, so finding "Sloppy" in the message shows that it names
  // the image that freed, not the one that allocated.
  P.RunAs("Sloppy", [&] { EXPECT_EQ(Bs->FreePool(Block), EFI_INVALID_PARAMETER); });
  int OnStack = 0;
  EXPECT_EQ(Bs->FreePool(&OnStack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  // One entry per bad call, in call order: the double free, the stack address, then null.
  ASSERT_EQ(P.PoolErrors().size(), 3u);
  EXPECT_NE(P.PoolErrors()[0].find("double FreePool"), std::string::npos) << P.PoolErrors()[0];
  EXPECT_NE(P.PoolErrors()[0].find("Sloppy"), std::string::npos);
  EXPECT_NE(P.PoolErrors()[1].find("not a pool block"), std::string::npos);
  EXPECT_TRUE(P.LiveAllocations().empty());
}

TEST_F(Pool, RefusedRequests) {
  void *Block = &Block;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // A real memory type, but not one that pool may be allocated from.
  EXPECT_EQ(Bs->AllocatePool(EfiConventionalMemory, 8, &Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePool(EfiMaxMemoryType, 8, &Block), EFI_INVALID_PARAMETER);
  P.SetPoolLimit(1024);
  // The largest UINTN. Adding to it would wrap round to a small number that seems to fit under the
  // limit.
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, ~UINTN(0), &Block), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Block, nullptr);
  void *Small = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 1000, &Small), EFI_SUCCESS);
  // 1000 + 25 = 1025, one byte over the limit of 1024.
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 25, &Block), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 0, &Block), EFI_SUCCESS);  // a zero-size block is a block
  EXPECT_NE(Block, nullptr);
  EXPECT_EQ(Bs->FreePool(Block), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(Small), EFI_SUCCESS);
}

TEST_F(Pool, CopyMemIsOverlapSafeAndStallIsRecorded) {
  char Text[] = "abcdef";
  // Source and target overlap by three bytes. A simple forward byte copy would smear the first
  // letter and give "aaaaaf".
  Bs->CopyMem(Text + 1, Text, 4);
  EXPECT_STREQ(Text, "aabcdf");
  // Size comes before value, the reverse of memset.
  Bs->SetMem(Text, 3, 'z');
  EXPECT_STREQ(Text, "zzzcdf");
  EXPECT_EQ(Bs->Stall(10000), EFI_SUCCESS);
  EXPECT_EQ(P.Stalls(), std::vector<UINTN>{10000});
}

}  // namespace
