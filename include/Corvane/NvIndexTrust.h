// SPDX-License-Identifier: BSD-2-Clause-Patent
// When the run trusts one of its NV indices: its public area
// (TPM2_NV_ReadPublic) must show an index that the platform made and that
// only the platform can write, of the record's size and ordinary type, and,
// for the index the run writes, not locked against writes. Anyone who may
// define an index at the handle (the owner, with its authorization empty by
// default), or write it by other means, could otherwise hand the run a
// reference of their own and silence the check.
#pragma once
#include "IndustryStandard/Tpm20.h"
#include "Uefi/UefiBaseType.h"

// What is wrong with an index, in the order the rule looks; the first fault
// found is the one named.
enum NV_INDEX_TRUST_FAULT : UINT8 {
  NvIndexTrusted = 0,
  NvIndexOtherHandle,         // the public area names another index
  NvIndexNotPlatformCreated,  // TPMA_NV_PLATFORMCREATE clear
  NvIndexNoPlatformWrite,     // TPMA_NV_PPWRITE clear
  NvIndexAuthWrite,           // TPMA_NV_AUTHWRITE set
  NvIndexPolicyWrite,         // TPMA_NV_POLICYWRITE set
  NvIndexOwnerWrite,          // TPMA_NV_OWNERWRITE set
  NvIndexNotOrdinary,         // TPM_NT not 0
  NvIndexWrongSize,           // dataSize is not the record's size
  NvIndexWriteLocked,         // TPMA_NV_WRITELOCKED set on the index the run writes
  NvIndexTrustFaultCount
};

// Indexed by fault: the end of the run's "NV 0x%08x not trusted: %a\n" line.
inline constexpr CONST CHAR8 *mNvIndexTrustFaultTexts[] = {
    "trusted",
    "its public area names another index",
    "not created by the platform",
    "not writable by the platform",
    "writable with its own authorization",
    "writable under a policy",
    "writable by the owner",
    "not an ordinary index",
    "not the record's size",
    "locked against writes",
};
static_assert(sizeof(mNvIndexTrustFaultTexts) / sizeof(mNvIndexTrustFaultTexts[0]) == NvIndexTrustFaultCount,
              "one text per fault");

// One attribute rule: the bits of Mask must read Value.
struct NV_INDEX_ATTRIBUTE_RULE {
  TPMA_NV Mask;
  TPMA_NV Value;
  NV_INDEX_TRUST_FAULT Fault;
};

inline constexpr NV_INDEX_ATTRIBUTE_RULE mNvIndexAttributeRules[] = {
    {TPMA_NV_PLATFORMCREATE, TPMA_NV_PLATFORMCREATE, NvIndexNotPlatformCreated},
    {TPMA_NV_PPWRITE, TPMA_NV_PPWRITE, NvIndexNoPlatformWrite},
    {TPMA_NV_AUTHWRITE, 0, NvIndexAuthWrite},
    {TPMA_NV_POLICYWRITE, 0, NvIndexPolicyWrite},
    {TPMA_NV_OWNERWRITE, 0, NvIndexOwnerWrite},
    {TPMA_NV_TPM_NT, 0, NvIndexNotOrdinary},
};

/**
  Applies the trust rule to an index's public area.

  @param[in] Asked       The handle the run asked about.
  @param[in] NvIndex     nvIndex of the public area.
  @param[in] Attributes  attributes of the public area.
  @param[in] DataSize    dataSize of the public area.
  @param[in] RecordSize  The size of the record the run keeps there.
  @param[in] Written     TRUE for the index the run writes: a write lock
                         would refuse its write.

  @return  NvIndexTrusted, or the first fault found.
**/
constexpr NV_INDEX_TRUST_FAULT NvIndexTrustFault(UINT32 Asked, UINT32 NvIndex, TPMA_NV Attributes, UINT16 DataSize,
                                                 UINT16 RecordSize, BOOLEAN Written) {
  if (NvIndex != Asked) {
    return NvIndexOtherHandle;
  }
  for (const NV_INDEX_ATTRIBUTE_RULE &Rule : mNvIndexAttributeRules) {
    if ((Attributes & Rule.Mask) != Rule.Value) {
      return Rule.Fault;
    }
  }
  if (DataSize != RecordSize) {
    return NvIndexWrongSize;
  }
  if (Written && (Attributes & TPMA_NV_WRITELOCKED) != 0) {
    return NvIndexWriteLocked;
  }
  return NvIndexTrusted;
}

// The attributes the run's indices are defined with are trusted; the former
// ones (AUTHWRITE added) and an owner's copy of them are not.
static_assert(NvIndexTrustFault(0x01800107, 0x01800107, 0x42050001, 308, 308, TRUE) == NvIndexTrusted,
              "the run's own attributes");
static_assert(NvIndexTrustFault(0x01800107, 0x01800107, 0x42050005, 308, 308, FALSE) == NvIndexAuthWrite,
              "the former attributes");
static_assert(NvIndexTrustFault(0x01800107, 0x01800107, 0x02050001, 308, 308, FALSE) == NvIndexNotPlatformCreated,
              "an owner's index");
