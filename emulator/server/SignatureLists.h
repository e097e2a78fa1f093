// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI signature lists as a platform owner provisions PK, KEK, db and dbx:
// X.509 certificates (EFI_CERT_X509_GUID) or SHA-256 hashes
// (EFI_CERT_SHA256_GUID), each signature led by its owner GUID.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Uefi/UefiBaseType.h"

namespace emu::server {

// One EFI_SIGNATURE_LIST holding one certificate.
std::vector<uint8_t> X509SignatureList(const std::vector<uint8_t> &Der, const EFI_GUID &Owner);
// One EFI_SIGNATURE_LIST of SHA-256 hashes.
std::vector<uint8_t> Sha256SignatureList(const std::vector<std::array<uint8_t, 32>> &Hashes, const EFI_GUID &Owner);

// A self-signed X.509 certificate (DER) for CommonName, a pure function of
// the name: an Ed25519 key derived from it, fixed validity dates. Throws
// std::runtime_error when OpenSSL fails.
std::vector<uint8_t> MakeSelfSignedCertificate(const std::string &CommonName);

// SHA-256 by OpenSSL.
std::array<uint8_t, 32> Sha256Of(const void *Data, size_t Length);

}  // namespace emu::server
