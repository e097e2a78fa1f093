// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SecureBootContent.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace measure_test {

// Generates Secure Boot variable contents: self-signed certificates and SHA-256 hashes, packed as
// EFI signature lists. MakeSecureBootDatabases passes them to X509SignatureList and
// Sha256SignatureList, which share SignatureList for the byte layout. Each certificate gets a new
// key, so PK, KEK and db differ from run to run, while the dbx hashes come from fixed strings.
const Guid kCertX509Guid = {0xA1, 0x59, 0xC0, 0xA5, 0xE4, 0x94, 0xA7, 0x4A,
                            0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72};
const Guid kCertSha256Guid = {0x26, 0x16, 0xC4, 0xC1, 0x4C, 0x50, 0x92, 0x40,
                              0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28};
// 2B4D1C9E-7A63-4F0B-9D21-5E8C3A7F6B10
const Guid kOwnerGuid = {0x9E, 0x1C, 0x4D, 0x2B, 0x63, 0x7A, 0x0B, 0x4F,
                         0x9D, 0x21, 0x5E, 0x8C, 0x3A, 0x7F, 0x6B, 0x10};
// Must stay in step with kOwnerGuid, whose first three fields are stored low byte first: 2B4D1C9E
// becomes 9E 1C 4D 2B.
const char kOwnerGuidText[] = "2B4D1C9E-7A63-4F0B-9D21-5E8C3A7F6B10";

namespace {

// Free must return void, which is why BioPtr uses BIO_free_all; BIO_free returns int and would not
// match.
template <typename T, void (*Free)(T *)> struct Deleter {
  void operator()(T *P) const { Free(P); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void Check(bool Ok, const char *What) {
  if (!Ok) throw std::runtime_error(std::string("OpenSSL: ") + What);
}

void PutLe32(std::vector<uint8_t> &Out, uint32_t V) {
  for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

// Signatures must not be empty, and its elements must all be as long as the first, because a list
// has a single signature size.
std::vector<uint8_t> SignatureList(const Guid &Type, const std::vector<std::vector<uint8_t>> &Signatures,
                                   const Guid &Owner) {
  const uint32_t SignatureSize = static_cast<uint32_t>(16 + Signatures.front().size());
  std::vector<uint8_t> List(Type.begin(), Type.end());
  // The 28 bytes are the 16-byte type and three u32 fields. Three hashes give a signature size of
  // 16 + 32 = 48 and a list size of 28 + 3 * 48 = 172.
  PutLe32(List, static_cast<uint32_t>(28 + SignatureSize * Signatures.size()));
  PutLe32(List, 0);
  PutLe32(List, SignatureSize);
  for (const auto &Data : Signatures) {
    List.insert(List.end(), Owner.begin(), Owner.end());
    List.insert(List.end(), Data.begin(), Data.end());
  }
  return List;
}

}  // namespace

Certificate MakeCertificate(const std::string &CommonName) {
  PkeyPtr Key(EVP_EC_gen("P-256"));
  Check(Key != nullptr, "EC key");
  X509Ptr Cert(X509_new());
  Check(Cert != nullptr, "X509_new");
  // X.509 versions are encoded from zero, so 2 means v3.
  X509_set_version(Cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(Cert.get()), 0x1001);
  X509_gmtime_adj(X509_getm_notBefore(Cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(Cert.get()), 10L * 365 * 24 * 3600);
  X509_NAME *Name = X509_get_subject_name(Cert.get());
  X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(CommonName.c_str()),
                             -1, -1, 0);
  // Issuer equals subject and the key signs itself, which makes the certificate self-signed.
  X509_set_issuer_name(Cert.get(), Name);
  X509_set_pubkey(Cert.get(), Key.get());
  Check(X509_sign(Cert.get(), Key.get(), EVP_sha256()) > 0, "X509_sign");

  Certificate Out;
  // With a null output, i2d_X509 only returns the encoded length.
  int Length = i2d_X509(Cert.get(), nullptr);
  Check(Length > 0, "i2d_X509");
  Out.Der.resize(static_cast<size_t>(Length));
  // i2d_X509 advances the pointer it is given, so it gets a copy.
  unsigned char *P = Out.Der.data();
  i2d_X509(Cert.get(), &P);

  BioPtr Bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(Bio.get(), Cert.get()) == 1, "PEM_write_bio_X509");
  char *Text = nullptr;
  long TextLength = BIO_get_mem_data(Bio.get(), &Text);
  // Text points into memory owned by Bio, so it is copied out before Bio is freed.
  Out.Pem.assign(Text, static_cast<size_t>(TextLength));
  return Out;
}

std::vector<uint8_t> X509SignatureList(const std::vector<uint8_t> &Der, const Guid &Owner) {
  return SignatureList(kCertX509Guid, {Der}, Owner);
}

std::vector<uint8_t> Sha256SignatureList(const std::vector<std::array<uint8_t, 32>> &Hashes, const Guid &Owner) {
  std::vector<std::vector<uint8_t>> Signatures;
  for (const auto &H : Hashes) Signatures.emplace_back(H.begin(), H.end());
  return SignatureList(kCertSha256Guid, Signatures, Owner);
}

SecureBootDatabases MakeSecureBootDatabases() {
  SecureBootDatabases D;
  D.SecureBoot = {1};
  D.Pk = X509SignatureList(MakeCertificate("Platform Key").Der);
  D.Kek = X509SignatureList(MakeCertificate("Key Exchange Key").Der);
  D.Db = X509SignatureList(MakeCertificate("Boot Loader CA").Der);
  std::vector<uint8_t> Second = X509SignatureList(MakeCertificate("Option ROM CA").Der);
  // Two lists back to back rather than one with two entries, as the DER lengths may differ.
  D.Db.insert(D.Db.end(), Second.begin(), Second.end());
  std::vector<std::array<uint8_t, 32>> Revoked(3);
  for (size_t I = 0; I < Revoked.size(); ++I) {
    const std::string Image = "revoked boot loader " + std::to_string(I);
    unsigned int Length = 0;
    EVP_Digest(Image.data(), Image.size(), Revoked[I].data(), &Length, EVP_sha256(), nullptr);
  }
  D.Dbx = Sha256SignatureList(Revoked);
  // Little-endian 16-bit option numbers: 0001, 0000, 0003.
  D.BootOrder = {0x01, 0x00, 0x00, 0x00, 0x03, 0x00};
  return D;
}

}  // namespace measure_test
