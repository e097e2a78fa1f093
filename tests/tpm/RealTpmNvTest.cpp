// SPDX-License-Identifier: BSD-2-Clause-Patent
// NV definition, write, read and removal through the object against the
// libtpms TPM; the attribute pitfall of the object's default attributes; and
// the run's three indices defined as tests/support/RunIndices.h gives them.
#include <gtest/gtest.h>

#include <algorithm>

#include "RealTpmFixture.h"
#include "Corvane/RunNvIndices.h"

using namespace tpmtest;
using runindices::kRunAuthHandle;
using runindices::kRunNvAttributes;

namespace {

constexpr uint32_t kTestIndex = 0x01800200;

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> Out(Size);
  for (size_t I = 0; I < Size; I++) Out[I] = uint8_t(Seed + I * 13);
  return Out;
}

class RealTpmNvTest : public RealTpmTest {};

}  // namespace

TEST_F(RealTpmNvTest, DefineWriteReadUndefineUnderThePlatform) {
  Configure(kTestIndex, kRunAuthHandle, 308);
  Object->NvPublic.nvPublic.attributes = kRunNvAttributes;
  ASSERT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_SUCCESS);
  EXPECT_EQ(LastResponseCode(), 0u);

  // Defined but never written.
  TPM2B_MAX_NV_BUFFER Out{};
  EXPECT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_NOT_READY);
  EXPECT_EQ(LastResponseCode(), 0x14Au);

  const std::vector<uint8_t> Data = Pattern(308, 7);
  ASSERT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), EFI_SUCCESS);
  ASSERT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_SUCCESS);
  ASSERT_EQ(Out.size, 308);
  EXPECT_EQ(std::vector<uint8_t>(Out.buffer, Out.buffer + 308), Data);

  // A part of it, at an offset.
  Object->SetNvSize(Object, 8);
  ASSERT_EQ(Object->Tpm2NvRead(Object, 300, &Out), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Out.buffer, Out.buffer + 8), std::vector<uint8_t>(Data.begin() + 300, Data.end()));
  // Past the end of the index.
  EXPECT_EQ(Object->Tpm2NvRead(Object, 304, &Out), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(LastResponseCode(), 0x146u);

  ASSERT_EQ(Object->Tpm2NvUnDefineSpace(Object, nullptr), EFI_SUCCESS);
  Object->SetNvSize(Object, 308);
  EXPECT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_NOT_FOUND);
  EXPECT_EQ(LastResponseCode(), 0x28Bu);
}

TEST_F(RealTpmNvTest, SecondDefinitionSucceedsWithItsLogLine) {
  Configure(kTestIndex, kRunAuthHandle, 32);
  Object->NvPublic.nvPublic.attributes = kRunNvAttributes;
  ASSERT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_SUCCESS);
  Board.ClearLog();
  EXPECT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_SUCCESS);
  EXPECT_EQ(LastResponseCode(), 0x14Cu);
  ASSERT_FALSE(Board.Log().empty());
  EXPECT_EQ(Board.Log().back().Text, "Tpm2NvDefineSpace - responseCode - 14c\n");
  EXPECT_EQ(Board.Log().back().Level, 0x80000000u);
}

// The object's default attributes allow AUTHREAD/AUTHWRITE only: the index
// can be used with its own authorization, but the run's way, authHandle
// TPM_RH_PLATFORM, is refused with TPM_RC_NV_AUTHORIZATION.
TEST_F(RealTpmNvTest, DefaultAttributesRefuseThePlatformReadsOfTheRun) {
  Configure(kTestIndex, kRunAuthHandle, 308);
  ASSERT_EQ(+Object->NvPublic.nvPublic.attributes, runindices::kObjectDefaultNvAttributes);
  ASSERT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_SUCCESS);

  const std::vector<uint8_t> Data = Pattern(308, 1);
  TPM2B_MAX_NV_BUFFER Out{};
  EXPECT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(LastResponseCode(), 0x149u);

  // With the index's own (empty) authorization the same index works.
  Object->SetAuthHandle(Object, kTestIndex);
  ASSERT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), EFI_SUCCESS);
  ASSERT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Out.buffer, Out.buffer + 308), Data);

  // Written, and still the run cannot read it.
  Object->SetAuthHandle(Object, kRunAuthHandle);
  Out = {};
  EXPECT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(LastResponseCode(), 0x149u);
  EXPECT_EQ(Out.size, 0);

  // Defined with PPREAD and PPWRITE, the run's way works.
  ASSERT_EQ(Object->Tpm2NvUnDefineSpace(Object, nullptr), EFI_SUCCESS);
  Object->NvPublic.nvPublic.attributes = kRunNvAttributes;
  ASSERT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), EFI_SUCCESS);
  ASSERT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Out.buffer, Out.buffer + 308), Data);
}

// The run's indices, provisioned as RunIndices.h says (defined, then written
// once), read and written with the run's settings.
TEST_F(RealTpmNvTest, RunIndicesWorkTheRunsWay) {
  for (const runindices::RunNvIndex &Index : runindices::kRunNvIndices) {
    SCOPED_TRACE(Index.Name);
    Configure(Index.Index, kRunAuthHandle, Index.Size);
    Object->NvPublic.nvPublic.attributes = kRunNvAttributes;
    ASSERT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_SUCCESS);
    const std::vector<uint8_t> Zeros(Index.Size, 0);
    ASSERT_EQ(Object->Tpm2NvWrite(Object, Zeros.data(), 0), EFI_SUCCESS);
  }
  for (const runindices::RunNvIndex &Index : runindices::kRunNvIndices) {
    SCOPED_TRACE(Index.Name);
    Configure(Index.Index, kRunAuthHandle, Index.Size);
    TPM2B_MAX_NV_BUFFER Out;
    std::fill(std::begin(Out.buffer), std::end(Out.buffer), 0xEE);
    ASSERT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_SUCCESS);
    EXPECT_EQ(Out.size, Index.Size);
    EXPECT_EQ(std::vector<uint8_t>(Out.buffer, Out.buffer + Index.Size), std::vector<uint8_t>(Index.Size, 0));
  }
  // The current record is rewritten by every run.
  Configure(runindices::kMetricCurrentRecord.Index, kRunAuthHandle, runindices::kMetricCurrentRecord.Size);
  const std::vector<uint8_t> Digests = Pattern(256, 3);
  EXPECT_EQ(Object->Tpm2NvWrite(Object, Digests.data(), 0), EFI_SUCCESS);
}
