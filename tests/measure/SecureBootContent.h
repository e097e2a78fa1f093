// SPDX-License-Identifier: BSD-2-Clause-Patent
// Secure Boot key databases as a platform owner provisions them: EFI signature
// lists holding X.509 certificates (PK, KEK, db) or SHA-256 image hashes
// (dbx). Certificates are made with OpenSSL's libcrypto at test time.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace measure_test {

using Guid = std::array<uint8_t, 16>;  // as stored: Data1..3 little-endian

// EFI_CERT_X509_GUID and EFI_CERT_SHA256_GUID.
extern const Guid kCertX509Guid;
extern const Guid kCertSha256Guid;
// The signature owner the tests use.
extern const Guid kOwnerGuid;
// The owner GUID in registry form, as cert-to-efi-sig-list takes it.
extern const char kOwnerGuidText[];

struct Certificate {
  std::vector<uint8_t> Der;
  std::string Pem;
};

// A self-signed certificate for CommonName with a fresh P-256 key.
Certificate MakeCertificate(const std::string &CommonName);

// EFI_SIGNATURE_LIST of one certificate: type, list size, header size 0,
// signature size 16 + DER length, then owner and DER.
std::vector<uint8_t> X509SignatureList(const std::vector<uint8_t> &Der, const Guid &Owner = kOwnerGuid);
// EFI_SIGNATURE_LIST of SHA-256 hashes, each 48-byte signature an owner and a hash.
std::vector<uint8_t> Sha256SignatureList(const std::vector<std::array<uint8_t, 32>> &Hashes,
                                         const Guid &Owner = kOwnerGuid);

// The SecureBoot, PK, KEK, db, dbx and BootOrder contents of one platform.
struct SecureBootDatabases {
  std::vector<uint8_t> SecureBoot;
  std::vector<uint8_t> Pk;
  std::vector<uint8_t> Kek;
  std::vector<uint8_t> Db;
  std::vector<uint8_t> Dbx;
  std::vector<uint8_t> BootOrder;
};
// PK and KEK one certificate each, db two lists of one certificate, dbx one
// list of three hashes, SecureBoot 1, BootOrder 0001 0000 0003.
SecureBootDatabases MakeSecureBootDatabases();

}  // namespace measure_test
