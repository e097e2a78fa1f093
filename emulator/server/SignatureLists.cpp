// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SignatureLists.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace emu::server {
namespace {

// Builds signature list bytes and the certificates that can go into them. Both public list
// functions turn their input into a vector of raw signatures and share SignatureList for the
// layout; they differ in the type GUID. Certificate making runs on its own: Sha256Of turns the
// name into key and serial material, and OpenSSL assembles, signs and encodes the result. No state
// is kept between calls, and OpenSSL failures caught by Check leave as std::runtime_error.
const EFI_GUID kCertX509Guid = {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
const EFI_GUID kCertSha256Guid = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};

void PutLe32(std::vector<uint8_t> &Out, uint32_t V) {
  for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

void PutGuid(std::vector<uint8_t> &Out, const EFI_GUID &G) {
  uint8_t Bytes[16];
  std::memcpy(Bytes, &G, 16);  // Data1..3 little-endian, as stored on x86
  Out.insert(Out.end(), Bytes, Bytes + 16);
}

// EFI_SIGNATURE_LIST: type, list size, header size 0, signature size, then
// each signature as owner GUID and data.
std::vector<uint8_t> SignatureList(const EFI_GUID &Type, const std::vector<std::vector<uint8_t>> &Signatures,
                                   const EFI_GUID &Owner) {
  // The first signature sets the size for the whole list, so there must be at least one and all
  // must be equally long.
  const uint32_t SignatureSize = static_cast<uint32_t>(16 + Signatures.front().size());
  std::vector<uint8_t> List;
  PutGuid(List, Type);
  // 28 is the header: a 16-byte GUID and three 32-bit fields. Two SHA-256 hashes give signatures
  // of 16 + 32 = 48 bytes and a list of 28 + 96 = 124.
  PutLe32(List, static_cast<uint32_t>(28 + SignatureSize * Signatures.size()));
  PutLe32(List, 0);
  PutLe32(List, SignatureSize);
  for (const auto &Data : Signatures) {
    PutGuid(List, Owner);
    List.insert(List.end(), Data.begin(), Data.end());
  }
  return List;
}

// Taking the OpenSSL free function as a template argument lets unique_ptr release the object on
// every exit, including a throw from Check.
template <typename T, void (*Free)(T *)>
struct Deleter {
  void operator()(T *P) const { Free(P); }
};

void Check(bool Ok, const char *What) {
  if (!Ok) throw std::runtime_error(std::string("OpenSSL failed: ") + What);
}

}  // namespace

std::vector<uint8_t> X509SignatureList(const std::vector<uint8_t> &Der, const EFI_GUID &Owner) {
  // One certificate per list, because certificates vary in length and a list has a single
  // signature size.
  return SignatureList(kCertX509Guid, {Der}, Owner);
}

std::vector<uint8_t> Sha256SignatureList(const std::vector<std::array<uint8_t, 32>> &Hashes, const EFI_GUID &Owner) {
  std::vector<std::vector<uint8_t>> Signatures;
  for (const auto &H : Hashes) Signatures.emplace_back(H.begin(), H.end());
  return SignatureList(kCertSha256Guid, Signatures, Owner);
}

std::vector<uint8_t> MakeSelfSignedCertificate(const std::string &CommonName) {
  // Everything is fixed by the name: an Ed25519 key from a digest of it
  // (Ed25519 signatures are deterministic too), a serial from the same
  // digest and fixed validity dates. A work directory made afresh, or on
  // another machine, holds the same certificate, so the driver sees the
  // same PK, KEK and db.
  const std::string KeySeed = "emuboot certificate key: " + CommonName;
  const std::array<uint8_t, 32> Seed = Sha256Of(KeySeed.data(), KeySeed.size());
  std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>> Key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Seed.data(), Seed.size()));
  Check(Key != nullptr, "Ed25519 key from seed");
  std::unique_ptr<X509, Deleter<X509, X509_free>> Cert(X509_new());
  Check(Cert != nullptr, "X509_new");
  // The encoded version counts from zero, so 2 means X.509 v3.
  X509_set_version(Cert.get(), 2);
  const std::string SerialSeed = "emuboot certificate serial: " + CommonName;
  std::array<uint8_t, 32> SerialBytes = Sha256Of(SerialSeed.data(), SerialSeed.size());
  SerialBytes[0] &= 0x7F;  // positive
  // Only the first 16 digest bytes are used, which keeps the serial within the 20 octets X.509
  // allows.
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> Serial(BN_bin2bn(SerialBytes.data(), 16, nullptr));
  Check(Serial != nullptr && BN_to_ASN1_INTEGER(Serial.get(), X509_get_serialNumber(Cert.get())) != nullptr,
        "serial number");
  Check(ASN1_TIME_set_string(X509_getm_notBefore(Cert.get()), "20250101000000Z") == 1 &&
            ASN1_TIME_set_string(X509_getm_notAfter(Cert.get()), "20491231235959Z") == 1,
        "validity");
  // Name points into Cert, which keeps ownership, so it must not be freed here.
  X509_NAME *Name = X509_get_subject_name(Cert.get());
  Check(X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(CommonName.c_str()), -1, -1, 0) == 1,
        "subject name");
  X509_set_issuer_name(Cert.get(), Name);
  X509_set_pubkey(Cert.get(), Key.get());
  // Signing comes after every field is set, since the signature covers them. Ed25519 takes no
  // separate digest, hence the null; success returns the signature length, not 1.
  Check(X509_sign(Cert.get(), Key.get(), nullptr) > 0, "X509_sign");
  int Length = i2d_X509(Cert.get(), nullptr);
  Check(Length > 0, "i2d_X509");
  std::vector<uint8_t> Der(static_cast<size_t>(Length));
  // i2d_X509 advances the pointer it is given, so it gets a copy rather than the vector's own.
  unsigned char *P = Der.data();
  i2d_X509(Cert.get(), &P);
  return Der;
}

std::array<uint8_t, 32> Sha256Of(const void *Data, size_t Length) {
  std::array<uint8_t, 32> Out{};
  unsigned int Size = 0;
  Check(EVP_Digest(Data, Length, Out.data(), &Size, EVP_sha256(), nullptr) == 1 && Size == 32, "SHA-256");
  return Out;
}

}  // namespace emu::server
