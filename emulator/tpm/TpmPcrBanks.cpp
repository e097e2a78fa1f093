// SPDX-License-Identifier: BSD-2-Clause-Patent
// PCR bank discovery through TPM2_GetCapability, and digests through OpenSSL.
#include "Emulator/TpmPcrBanks.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "Emulator/TpmEngine.h"
#include "Emulator/TpmMarshal.h"
#include "IndustryStandard/Tpm20.h"
#include "Protocol/Tcg2.h"

namespace emu::tpm {

namespace {

constexpr uint32_t kCapTpmProperties = 0x00000006;
constexpr uint32_t kCapPcrs = 0x00000005;

// FindBankAlgorithm hands out pointers into this table, and PcrBank keeps them; static storage
// makes them valid for the whole run. DigestSize is what HashWith checks OpenSSL's result against.
constexpr BankAlgorithm kBankAlgorithms[] = {
    {TPM_ALG_SHA1, 20, EFI_TCG2_BOOT_HASH_ALG_SHA1, "SHA1"},
    {TPM_ALG_SHA256, 32, EFI_TCG2_BOOT_HASH_ALG_SHA256, "SHA256"},
    {TPM_ALG_SHA384, 48, EFI_TCG2_BOOT_HASH_ALG_SHA384, "SHA384"},
    {TPM_ALG_SHA512, 64, EFI_TCG2_BOOT_HASH_ALG_SHA512, "SHA512"},
    {TPM_ALG_SM3_256, 32, EFI_TCG2_BOOT_HASH_ALG_SM3_256, "SM3"},
};

// Checks the response and returns the reader placed just after the capability value, where the
// count of the list begins. Failures are thrown, so callers only parse.
ResponseReader GetCapability(TpmEngine &Tpm, uint32_t Capability, uint32_t Property, uint32_t Count) {
  Bytes Response = Tpm.Process(CommandWriter(kStNoSessions, TPM_CC_GetCapability)
                                   .U32(Capability)
                                   .U32(Property)
                                   .U32(Count)
                                   .Finish());
  ResponseReader Reader(Response);
  if (!Reader.Ok() || Reader.Code() != 0) {
    char Text[96];
    // With no response at all the code prints as 0x0, because reads past the end give 0.
    std::snprintf(Text, sizeof(Text), "TPM2_GetCapability(0x%X, 0x%X) failed: 0x%X", Capability, Property,
                  Reader.Code());
    throw std::runtime_error(Text);
  }
  Reader.U8();  // moreData
  if (Reader.U32() != Capability) throw std::runtime_error("TPM2_GetCapability answered another capability");
  return Reader;
}

}  // namespace

const BankAlgorithm *FindBankAlgorithm(uint16_t AlgId) {
  for (const BankAlgorithm &A : kBankAlgorithms) {
    if (A.AlgId == AlgId) return &A;
  }
  return nullptr;
}

// Reports the banks the TPM lists, in its order. A bank whose algorithm is not in the table is
// left out, while a known bank without PCRs is kept with Active false, so users of the list have
// to test that flag.
std::vector<PcrBank> QueryPcrBanks(TpmEngine &Tpm) {
  ResponseReader Reader = GetCapability(Tpm, kCapPcrs, 0, 1);
  std::vector<PcrBank> Banks;
  const uint32_t Count = Reader.U32();
  for (uint32_t I = 0; I < Count && Reader.Ok(); I++) {
    const uint16_t Alg = Reader.U16();
    Bytes Select = Reader.Raw(Reader.U8());
    bool Active = false;
    // One selected PCR is enough to make a bank active: 00 00 00 is inactive, 00 00 01 is active.
    for (uint8_t B : Select) Active = Active || B != 0;
    if (const BankAlgorithm *A = FindBankAlgorithm(Alg)) Banks.push_back({A, Active});
  }
  // The loop also ends when the data runs out, so this test separates a complete list from one
  // that was cut short.
  if (!Reader.Ok()) throw std::runtime_error("TPM_CAP_PCRS answer is truncated");
  return Banks;
}

uint32_t QueryTpmProperty(TpmEngine &Tpm, uint32_t Property) {
  ResponseReader Reader = GetCapability(Tpm, kCapTpmProperties, Property, 1);
  const uint32_t Count = Reader.U32();
  const uint32_t Reported = Reader.U32();
  const uint32_t Value = Reader.U32();
  // For a property it does not have, the TPM may answer with the next higher one it has, so the
  // reported tag must match before the value can be used.
  if (!Reader.Ok() || Count < 1 || Reported != Property) {
    char Text[64];
    std::snprintf(Text, sizeof(Text), "TPM property 0x%X not reported", Property);
    throw std::runtime_error(Text);
  }
  return Value;
}

// Hashes in one call and ends the process if OpenSSL lacks the digest or fails, so callers need no
// error path and never see a partial result.
std::vector<uint8_t> HashWith(const BankAlgorithm &Algorithm, const void *Data, size_t Length) {
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> Md(EVP_MD_fetch(nullptr, Algorithm.EvpName, nullptr),
                                                     &EVP_MD_free);
  if (!Md) {
    std::fprintf(stderr, "TpmPcrBanks: OpenSSL has no %s digest\n", Algorithm.EvpName);
    std::abort();
  }
  // The buffer starts at the largest size OpenSSL can produce and is cut to the real one at the
  // end.
  std::vector<uint8_t> Digest(EVP_MAX_MD_SIZE);
  unsigned int Size = 0;
  static const uint8_t kEmpty = 0;
  // Data may be null when Length is 0, as HashLogExtendEvent allows; the dummy byte gives OpenSSL
  // a valid pointer, and the result is the digest of no data. The size check matters because
  // HashLogExtendEvent sends digests without a length, so a wrong size would shift the rest of the
  // command.
  if (EVP_Digest(Length != 0 ? Data : &kEmpty, Length, Digest.data(), &Size, Md.get(), nullptr) != 1 ||
      Size != Algorithm.DigestSize) {
    std::fprintf(stderr, "TpmPcrBanks: %s digest failed\n", Algorithm.EvpName);
    std::abort();
  }
  Digest.resize(Size);
  return Digest;
}

}  // namespace emu::tpm
