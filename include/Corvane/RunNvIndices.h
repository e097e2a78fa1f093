// SPDX-License-Identifier: BSD-2-Clause-Patent
// The three TPM NV indices the metric-check run reads and writes, as the
// provisioning tools and the tests define them (host side: plain C++ names
// over the record layouts of NvRecords.h).
//
// The run reads and writes every index with authHandle TPM_RH_PLATFORM and
// the empty password. A TPM allows that only when the index has
// TPMA_NV_PPREAD (read) and TPMA_NV_PPWRITE (write); without them it answers
// TPM_RC_NV_AUTHORIZATION (0x149), whatever else is set. The attributes that
// Tpm2NvObject's Tpm2NvDefineSpace uses by default, 0x42040004 (AUTHWRITE,
// AUTHREAD, NO_DA, PLATFORMCREATE), lack both: an index defined with them can
// only be read and written with the index's own authorization, never the
// way the run does it (shown against the real TPM in tests/tpm). So the
// indices are defined with:
//   PPWRITE | PPREAD | AUTHREAD | NO_DA | PLATFORMCREATE = 0x42050001
// PLATFORMCREATE because they are defined under TPM_RH_PLATFORM (the TPM
// requires it there), which also keeps them out of reach of an owner-
// hierarchy TPM2_NV_UndefineSpace; AUTHREAD so that anyone may read them with
// the index itself (its empty authorization value); NO_DA so that a wrong
// password never counts towards a dictionary-attack lockout. Nothing but
// PPWRITE lets a write in: with AUTHWRITE and the empty index value anyone
// with TPM access could rewrite the reference (kOpenWriteAttributes below
// names what makes an index writable by others).
//
// A defined index answers reads with TPM_RC_NV_UNINITIALIZED until it is
// first written, so provisioning writes all three, the current record
// included (zeros will do).
#pragma once
#include <cstdint>

#include "Corvane/NvRecords.h"

namespace runindices {

constexpr uint32_t kPpWrite = 1u << 0;
constexpr uint32_t kAuthWrite = 1u << 2;
constexpr uint32_t kPpRead = 1u << 16;
constexpr uint32_t kAuthRead = 1u << 18;
constexpr uint32_t kNoDa = 1u << 25;
constexpr uint32_t kPlatformCreate = 1u << 30;

constexpr uint32_t kOwnerWrite = 1u << 1;
constexpr uint32_t kPolicyWrite = 1u << 3;

constexpr uint32_t kRunNvAttributes = kPpWrite | kPpRead | kAuthRead | kNoDa | kPlatformCreate;
static_assert(kRunNvAttributes == METRIC_NV_ATTRIBUTES, "attributes of the run's indices");

// Any of these lets someone other than the platform write the index.
constexpr uint32_t kOpenWriteAttributes = kOwnerWrite | kAuthWrite | kPolicyWrite;
// What the indices were defined with before: PPWRITE and AUTHWRITE, so the
// index's empty authorization also wrote them. define --replace converts them.
constexpr uint32_t kOpenRunNvAttributes = kRunNvAttributes | kAuthWrite;
static_assert(kOpenRunNvAttributes == 0x42050005, "the former attributes");

// Tpm2NvObject's own default, which the run cannot use (see above).
constexpr uint32_t kObjectDefaultNvAttributes = 0x42040004;

// The hierarchy the run authorizes every NV command with.
constexpr uint32_t kRunAuthHandle = METRIC_NV_AUTH_HANDLE;  // TPM_RH_PLATFORM

struct RunNvIndex {
  const char *Name;
  uint32_t Index;
  uint16_t Size;
};

constexpr RunNvIndex kMetricReferenceRecord = {"MetricReferenceRecord", METRIC_REFERENCE_NV_INDEX,
                                               sizeof(MetricReferenceRecord)};  // read
constexpr RunNvIndex kMetricCurrentRecord = {"MetricCurrentRecord", METRIC_CURRENT_NV_INDEX,
                                             sizeof(MetricCurrentRecord)};                 // written
constexpr RunNvIndex kOemTpmNv2 = {"OemTpmNv2", OEM_TPM_NV2_NV_INDEX, sizeof(OemTpmNv2)};  // slot list, read
static_assert(kMetricReferenceRecord.Size == 308 && kMetricCurrentRecord.Size == 256 && kOemTpmNv2.Size == 782,
              "record sizes");

constexpr RunNvIndex kRunNvIndices[] = {kMetricReferenceRecord, kMetricCurrentRecord, kOemTpmNv2};

}  // namespace runindices
