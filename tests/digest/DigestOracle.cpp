// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DigestOracle.h"

#include <gtest/gtest.h>

#include <random>

#include "digest/Sha256.h"
#include "digest/Sm3.h"

namespace digest_test {

// Reference digests come from OpenSSL's one-shot EVP call, while the piecewise helpers run Init,
// Update and Final over consecutive slices of one buffer. Checks use EXPECT, so a failure is
// recorded and a digest still returned.
Digest Oracle(const EVP_MD *Md, const uint8_t *Data, size_t Length) {
  Digest Out{};
  unsigned int Size = 0;
  EXPECT_EQ(EVP_Digest(Data, Length, Out.data(), &Size, Md, nullptr), 1);
  EXPECT_EQ(Size, 32u);
  return Out;
}

std::string Hex(const Digest &D) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Out;
  for (uint8_t B : D) {
    Out.push_back(kDigits[B >> 4]);
    Out.push_back(kDigits[B & 15]);
  }
  return Out;
}

Digest FromHex(const char *Text) {
  Digest Out{};
  for (size_t I = 0; I < Out.size(); ++I) {
    Out[I] = static_cast<uint8_t>(std::stoul(std::string(Text + 2 * I, 2), nullptr, 16));
  }
  return Out;
}

// The standard fixes mt19937's output, so a seed gives the same bytes everywhere, and a shorter
// message is a prefix of a longer one.
Bytes Message(size_t Length, uint32_t Seed) {
  std::mt19937 Rng(Seed);
  Bytes Out(Length);
  for (auto &B : Out) B = static_cast<uint8_t>(Rng());
  return Out;
}

namespace {

Digest Sha256Pieces(const uint8_t *Data, const std::vector<size_t> &PieceLengths) {
  Sha256Context Context;
  Digest Out{};
  EXPECT_EQ(Sha256Init(&Context), EFI_SUCCESS);
  for (size_t Length : PieceLengths) {
    // The length parameter is 32 bits wide, so each piece must fit in UINT32.
    EXPECT_EQ(Sha256Update(&Context, Data, static_cast<UINT32>(Length)), 0);
    Data += Length;
  }
  EXPECT_EQ(Sha256Final(&Context, Out.data()), 0);
  return Out;
}

Digest Sm3Pieces(const uint8_t *Data, const std::vector<size_t> &PieceLengths) {
  Sm3Context Context;
  Digest Out{};
  EXPECT_EQ(Sm3Init(&Context), EFI_SUCCESS);
  for (size_t Length : PieceLengths) {
    EXPECT_EQ(Sm3Update(&Context, Data, Length), EFI_SUCCESS);
    // Full blocks are consumed within the update: 10 then 130 bytes leave 140 - 128 = 12.
    EXPECT_LT(Context.BufferedCount, 64u);
    Data += Length;
  }
  // Success is TRUE here, not EFI_SUCCESS as for Init and Update.
  EXPECT_EQ(Sm3Final(&Context, Out.data()), TRUE);
  return Out;
}

}  // namespace

const Engine kSha256 = {"Sha256", EVP_sha256, Sha256HashAll, Sha256Pieces};
const Engine kSm3 = {"Sm3", EVP_sm3, Sm3HashAll, Sm3Pieces};

}  // namespace digest_test
