// SPDX-License-Identifier: BSD-2-Clause-Patent
// OpenSSL's libcrypto as the independent oracle for both engines, and the
// engines behind one small interface so each test runs over both.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "Uefi/UefiBaseType.h"

namespace digest_test {

using Digest = std::array<uint8_t, 32>;
using Bytes = std::vector<uint8_t>;

// EVP digest of Data.
Digest Oracle(const EVP_MD *Md, const uint8_t *Data, size_t Length);
inline Digest Oracle(const EVP_MD *Md, const Bytes &Data) { return Oracle(Md, Data.data(), Data.size()); }

// "0a1b..." for failure messages and sample tables.
std::string Hex(const Digest &D);
Digest FromHex(const char *Text);

// A message whose bytes differ from block to block and from any pattern
// that a shifted or repeated block would reproduce.
Bytes Message(size_t Length, uint32_t Seed = 1);

struct Engine {
  const char *Name;
  const EVP_MD *(*Md)();
  EFI_STATUS (*HashAll)(CONST VOID *Data, UINTN DataSize, UINT8 *HashValue);
  // Init, one Update per piece (offsets into Data), Final.
  Digest (*Pieces)(const uint8_t *Data, const std::vector<size_t> &PieceLengths);
};

extern const Engine kSha256;
extern const Engine kSm3;

}  // namespace digest_test
