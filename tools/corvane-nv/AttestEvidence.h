// SPDX-License-Identifier: BSD-2-Clause-Patent
// The evidence file corvane-nv attest quote writes and corvane-verify reads:
// a small tagged container of the TPM's structures, each kept in the bytes
// the TPM returned (TPM marshalling), and the boot's event log. Layout (all
// integers big-endian, as the TPM's):
//
//   "CVEVIDNC" u16 version (1)
//   then items: u16 tag, u32 length, length bytes
//     1 AK public      TPM2B_PUBLIC
//     2 quote          TPM2B_ATTEST, then TPMT_SIGNATURE
//     3 PCR values     per TPM2_PCR_Read after the quote: TPML_PCR_SELECTION, TPML_DIGEST
//     4 event log      the TCG log's bytes
//     5 NV record      TPM2B_NV_PUBLIC, TPM2B_MAX_NV_BUFFER (contents), TPM2B_ATTEST, TPMT_SIGNATURE
//                      (TPM2_NV_Certify); once per record
//
// Tags 1 to 4 appear at most once; an unknown tag, a short item or bytes
// after the last item make the file unreadable.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace attest {

using Bytes = std::vector<uint8_t>;

struct NvCertification {
  Bytes Public;     // TPM2B_NV_PUBLIC
  Bytes Contents;   // TPM2B_MAX_NV_BUFFER
  Bytes Attest;     // TPM2B_ATTEST
  Bytes Signature;  // TPMT_SIGNATURE
};

struct Evidence {
  Bytes AkPublic;        // TPM2B_PUBLIC
  Bytes QuoteAttest;     // TPM2B_ATTEST
  Bytes QuoteSignature;  // TPMT_SIGNATURE
  Bytes PcrValues;       // TPML_PCR_SELECTION, TPML_DIGEST...
  Bytes EventLog;
  std::vector<NvCertification> Records;
};

// Thrown for a container that cannot be read; what() names the fault and its offset.
class EvidenceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Bytes EncodeEvidence(const Evidence &E);
Evidence DecodeEvidence(const Bytes &File);

// The TPM2B's payload of marshalled bytes (size prefix checked); throws EvidenceError.
Bytes Tpm2bPayload(const Bytes &Marshalled, const std::string &What);

}  // namespace attest
