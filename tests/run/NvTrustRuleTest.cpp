// SPDX-License-Identifier: BSD-2-Clause-Patent
// The trust rule of the run's NV indices, one deviation of the platform's
// own public area at a time: which attributes, sizes and types make an index
// untrusted, which bits do not matter, and which fault is named first when
// several are wrong.
#include <gtest/gtest.h>

#include "Corvane/NvIndexTrust.h"
#include "Corvane/RunNvIndices.h"

namespace {

constexpr UINT32 kIndex = 0x01800110;
constexpr UINT16 kSize = 256;
constexpr TPMA_NV kOwn = runindices::kRunNvAttributes;  // 0x42050001

struct RuleCase {
  const char *What;
  UINT32 NvIndex;
  TPMA_NV Attributes;
  UINT16 DataSize;
  BOOLEAN Written;
  NV_INDEX_TRUST_FAULT Fault;
};

const RuleCase kCases[] = {
    {"the run's own attributes", kIndex, kOwn, kSize, TRUE, NvIndexTrusted},
    {"written once (TPMA_NV_WRITTEN)", kIndex, kOwn | (1u << 29), kSize, TRUE, NvIndexTrusted},
    {"without PPREAD, AUTHREAD or NO_DA", kIndex, TPMA_NV_PLATFORMCREATE | TPMA_NV_PPWRITE, kSize, TRUE,
     NvIndexTrusted},
    {"OWNERREAD and WRITEDEFINE", kIndex, kOwn | TPMA_NV_OWNERREAD | (1u << 13), kSize, TRUE, NvIndexTrusted},
    {"read-locked", kIndex, kOwn | (1u << 15), kSize, TRUE, NvIndexTrusted},
    {"another index", kIndex + 1, kOwn, kSize, TRUE, NvIndexOtherHandle},
    {"made by the owner", kIndex, kOwn & ~TPMA_NV_PLATFORMCREATE, kSize, TRUE, NvIndexNotPlatformCreated},
    {"no PPWRITE", kIndex, kOwn & ~TPMA_NV_PPWRITE, kSize, TRUE, NvIndexNoPlatformWrite},
    {"AUTHWRITE (the former 0x42050005)", kIndex, runindices::kOpenRunNvAttributes, kSize, TRUE, NvIndexAuthWrite},
    {"POLICYWRITE", kIndex, kOwn | TPMA_NV_POLICYWRITE, kSize, TRUE, NvIndexPolicyWrite},
    {"OWNERWRITE", kIndex, kOwn | TPMA_NV_OWNERWRITE, kSize, TRUE, NvIndexOwnerWrite},
    {"a counter (TPM_NT 1)", kIndex, kOwn | (1u << 4), kSize, TRUE, NvIndexNotOrdinary},
    {"bits (TPM_NT 2)", kIndex, kOwn | (2u << 4), kSize, TRUE, NvIndexNotOrdinary},
    {"TPM_NT 8", kIndex, kOwn | (8u << 4), kSize, TRUE, NvIndexNotOrdinary},
    {"one byte short", kIndex, kOwn, kSize - 1, TRUE, NvIndexWrongSize},
    {"one byte more", kIndex, kOwn, kSize + 1, TRUE, NvIndexWrongSize},
    {"write-locked, written by the run", kIndex, kOwn | TPMA_NV_WRITELOCKED, kSize, TRUE, NvIndexWriteLocked},
    {"write-locked, only read by the run", kIndex, kOwn | TPMA_NV_WRITELOCKED, kSize, FALSE, NvIndexTrusted},
    // Several wrong: the first in the rule's order is named.
    {"owner's open index", kIndex, TPMA_NV_AUTHWRITE | TPMA_NV_OWNERWRITE, kSize, TRUE, NvIndexNotPlatformCreated},
    {"open and of another size", kIndex, kOwn | TPMA_NV_AUTHWRITE, 32, TRUE, NvIndexAuthWrite},
    {"another size and locked", kIndex, kOwn | TPMA_NV_WRITELOCKED, 32, TRUE, NvIndexWrongSize},
};

TEST(NvTrustRule, EachDeviationIsItsOwnFault) {
  for (const RuleCase &C : kCases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(NvIndexTrustFault(kIndex, C.NvIndex, C.Attributes, C.DataSize, kSize, C.Written), C.Fault);
  }
}

}  // namespace
