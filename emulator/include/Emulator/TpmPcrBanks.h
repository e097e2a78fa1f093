// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TPM's PCR banks as the TCG2 device sees them, and the host digests
// (OpenSSL EVP) that fill them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace emu {

class TpmEngine;

namespace tpm {

// A hash algorithm the TCG2 device can measure with.
struct BankAlgorithm {
  uint16_t AlgId;        // TPM_ALG_xxx
  uint16_t DigestSize;
  uint32_t BootHashBit;  // EFI_TCG2_BOOT_HASH_ALG_xxx
  const char *EvpName;   // OpenSSL digest name
};

// The algorithm record for AlgId, or nullptr for one the device cannot hash.
const BankAlgorithm *FindBankAlgorithm(uint16_t AlgId);

struct PcrBank {
  const BankAlgorithm *Algorithm;
  bool Active;  // at least one PCR allocated in this bank
};

// The banks TPM2_GetCapability(TPM_CAP_PCRS) reports that the device can
// hash, in the TPM's order. Throws std::runtime_error when the TPM does not
// answer the capability query.
std::vector<PcrBank> QueryPcrBanks(TpmEngine &Tpm);

// A TPM fixed property (TPM_CAP_TPM_PROPERTIES); throws std::runtime_error
// when the TPM does not report it.
uint32_t QueryTpmProperty(TpmEngine &Tpm, uint32_t Property);

// Digest of Data with the bank's algorithm. Aborts if OpenSSL lacks it.
std::vector<uint8_t> HashWith(const BankAlgorithm &Algorithm, const void *Data, size_t Length);

}  // namespace tpm
}  // namespace emu
