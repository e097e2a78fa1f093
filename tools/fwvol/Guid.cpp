// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Guid.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>

namespace fwvol {
namespace {

// Registry-form text position of each stored byte: Data1 (4 bytes, reversed),
// Data2 and Data3 (2 bytes each, reversed), then Data4 in order.
constexpr int kTextByteOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

// The namespace of name-derived driver-file GUIDs (registry form
// 9B1F3C57-4E0A-4D2B-8C61-5F7A2E93D0B4).
constexpr std::array<uint8_t, 16> kNameSpace = {0x57, 0x3C, 0x1F, 0x9B, 0x0A, 0x4E, 0x2B, 0x4D,
                                                0x8C, 0x61, 0x5F, 0x7A, 0x2E, 0x93, 0xD0, 0xB4};

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  // The cast matters because tolower is undefined for negative char values other than EOF.
  C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

}  // namespace

Guid Guid::Parse(std::string_view Text) {
  const std::string Quoted = "\"" + std::string(Text) + "\"";
  // The length is tested first so that the four hyphen positions can be indexed.
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    throw FwInputError(Quoted + " is not a GUID in registry form (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  }
  uint8_t TextBytes[16];
  size_t Pos = 0;
  for (int Index = 0; Index < 16; ++Index) {
    if (Text[Pos] == '-') ++Pos;
    const int High = HexValue(Text[Pos]);
    const int Low = HexValue(Text[Pos + 1]);
    if (High < 0 || Low < 0) {
      throw FwInputError(Quoted + " is not a GUID: '" + std::string(Text.substr(Pos, 2)) + "' is not hexadecimal");
    }
    TextBytes[Index] = static_cast<uint8_t>(High * 16 + Low);
    Pos += 2;
  }
  Guid Result;
  // Text starting 9B1F3C57 puts 0x9B in Raw[3] and 0x57 in Raw[0], so Raw starts 57 3C 1F 9B.
  for (int Index = 0; Index < 16; ++Index) Result.Raw[kTextByteOrder[Index]] = TextBytes[Index];
  return Result;
}

Guid Guid::At(ByteSpan Span, size_t Offset) {
  ByteSpan Bytes16 = Span.Sub(Offset, 16, "GUID");
  Guid Result;
  for (size_t Index = 0; Index < 16; ++Index) Result.Raw[Index] = Bytes16.data()[Index];
  return Result;
}

Guid Guid::FromName(std::string_view Name) {
  // RFC 4122 hashes the namespace and the fields in network (registry) order.
  uint8_t Input[16];
  // The first byte hashed is kNameSpace[3], 0x9B. Changing the namespace or this order would
  // change the GUID derived from every name.
  for (int Index = 0; Index < 16; ++Index) Input[Index] = kNameSpace[kTextByteOrder[Index]];
  uint8_t Digest[EVP_MAX_MD_SIZE];
  unsigned int DigestLength = 0;
  EVP_MD_CTX *Context = EVP_MD_CTX_new();
  // The chain stops at the first failure, and the context is freed on either outcome; freeing null
  // is allowed.
  const bool Hashed = Context != nullptr && EVP_DigestInit_ex(Context, EVP_sha1(), nullptr) == 1 &&
                      EVP_DigestUpdate(Context, Input, sizeof Input) == 1 &&
                      EVP_DigestUpdate(Context, Name.data(), Name.size()) == 1 &&
                      EVP_DigestFinal_ex(Context, Digest, &DigestLength) == 1;
  EVP_MD_CTX_free(Context);
  if (!Hashed || DigestLength < 16) throw FwInputError("SHA-1 is not available to derive a file GUID");
  // The digest is still in text order here, so these indexes must be used before the permutation
  // below. A byte of 0xAB becomes 0x5B.
  Digest[6] = static_cast<uint8_t>((Digest[6] & 0x0F) | 0x50);  // version 5
  Digest[8] = static_cast<uint8_t>((Digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
  Guid Result;
  // SHA-1 yields 20 bytes, of which the first 16 are used.
  for (int Index = 0; Index < 16; ++Index) Result.Raw[kTextByteOrder[Index]] = Digest[Index];
  return Result;
}

std::string Guid::ToString() const {
  char Text[37];
  char *Out = Text;
  for (int Index = 0; Index < 16; ++Index) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) *Out++ = '-';
    // Each call writes two digits and a terminator, which the next character overwrites. The last
    // terminator lands in Text[36], hence the 37-byte buffer.
    std::snprintf(Out, 3, "%02X", Raw[kTextByteOrder[Index]]);
    Out += 2;
  }
  return std::string(Text, 36);
}

}  // namespace fwvol
