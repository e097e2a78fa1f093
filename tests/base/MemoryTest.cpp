// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory copy, fill and compare.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "Library/BaseMemoryLib.h"

namespace {

std::vector<UINT8> Counting(size_t Size) {
  std::vector<UINT8> Bytes(Size);
  std::iota(Bytes.begin(), Bytes.end(), 0);
  return Bytes;
}

// Overlapping copies in both directions, at several distances, against
// memmove on an identical buffer.
TEST(BaseMemory, CopyMemOverlapsBothWays) {
  for (int Shift : {-17, -8, -1, 1, 3, 8, 33}) {
    for (size_t Length : {1u, 7u, 64u, 200u}) {
      std::vector<UINT8> Ours = Counting(300);
      std::vector<UINT8> Reference = Ours;
      size_t From = 50;
      size_t To = From + Shift;
      EXPECT_EQ(CopyMem(Ours.data() + To, Ours.data() + From, Length), Ours.data() + To);
      std::memmove(Reference.data() + To, Reference.data() + From, Length);
      EXPECT_EQ(Ours, Reference) << "shift " << Shift << " length " << Length;
    }
  }
}

TEST(BaseMemory, CopyMemZeroLengthAndSameBuffer) {
  std::vector<UINT8> Bytes = Counting(8);
  EXPECT_EQ(CopyMem(Bytes.data(), Bytes.data(), Bytes.size()), Bytes.data());
  EXPECT_EQ(Bytes, Counting(8));
  EXPECT_EQ(CopyMem(nullptr, nullptr, 0), nullptr);
}

TEST(BaseMemory, FillAndZero) {
  std::vector<UINT8> Bytes(16, 0x11);
  SetMem(Bytes.data() + 2, 4, 0xAB);
  EXPECT_EQ(Bytes, (std::vector<UINT8>{0x11, 0x11, 0xAB, 0xAB, 0xAB, 0xAB, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                        0x11, 0x11, 0x11}));
  ZeroMem(Bytes.data(), 15);
  EXPECT_TRUE(IsZeroBuffer(Bytes.data(), 15));
  EXPECT_FALSE(IsZeroBuffer(Bytes.data(), 16));
  EXPECT_TRUE(IsZeroBuffer(Bytes.data(), 0));

  std::vector<UINT8> Secret(40, 0x5A);
  SecureZeroMem(Secret.data(), Secret.size());
  EXPECT_TRUE(IsZeroBuffer(Secret.data(), Secret.size()));
}

// The sign follows the first differing byte taken as unsigned, whatever
// follows it.
TEST(BaseMemory, CompareMemSign) {
  const UINT8 Low[] = {1, 2, 0x7F, 0xFF};
  const UINT8 High[] = {1, 2, 0x80, 0x00};
  EXPECT_LT(CompareMem(Low, High, 4), 0);
  EXPECT_GT(CompareMem(High, Low, 4), 0);
  EXPECT_EQ(CompareMem(Low, High, 2), 0);
  EXPECT_EQ(CompareMem(Low, High, 0), 0);
  EXPECT_EQ(CompareMem(High, Low, 4), 1);
}

TEST(BaseMemory, CompareGuid) {
  EFI_GUID A = {0x607F766C, 0x7455, 0x42BE, {0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F}};
  EFI_GUID B = A;
  EXPECT_TRUE(CompareGuid(&A, &B));
  B.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&A, &B));
  B = A;
  B.Data1 ^= 0x80000000;
  EXPECT_FALSE(CompareGuid(&A, &B));
}

}  // namespace
