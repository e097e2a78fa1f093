// SPDX-License-Identifier: BSD-2-Clause-Patent
// Lengths past 32 bits. Sha256Update counts in 32 bits, so Sha256HashAll
// hands a word-sized length over through Sha256ForEachPiece; these tests
// show the split on lengths up to 2^40 without touching that much memory,
// that hashing through the split gives the digest of the whole, and
// Sha256HashAll itself over 4 GiB and more.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <random>

#include "DigestOracle.h"
#include "digest/Sha256.h"
#include "digest/Sm3.h"

namespace digest_test {
namespace {

struct Piece {
  UINTN Offset;
  UINT32 Length;
};

std::vector<Piece> Split(UINTN Length, UINT32 MaxPiece, EFI_STATUS *Status = nullptr) {
  std::vector<Piece> Pieces;
  EFI_STATUS S = Sha256ForEachPiece(Length, MaxPiece, [&](UINTN Offset, UINT32 PieceLength) {
    Pieces.push_back({Offset, PieceLength});
  });
  if (Status != nullptr) *Status = S;
  return Pieces;
}

TEST(Sha256LongInput, SplitCoversEveryLengthInWholeBlockPieces) {
  constexpr UINTN k4G = UINTN(1) << 32;
  static_assert(SHA256_UPDATE_PIECE_MAX % SHA256_BLOCK_SIZE == 0, "pieces end on block boundaries");
  for (UINTN Length : {UINTN(0), UINTN(1), UINTN(SHA256_UPDATE_PIECE_MAX), UINTN(SHA256_UPDATE_PIECE_MAX) + 1,
                       k4G - 1, k4G, k4G + 5, 2 * k4G + 3, (UINTN(1) << 40) + 7}) {
    SCOPED_TRACE(Length);
    EFI_STATUS Status = EFI_ABORTED;
    const std::vector<Piece> Pieces = Split(Length, SHA256_UPDATE_PIECE_MAX, &Status);
    EXPECT_EQ(Status, EFI_SUCCESS);
    UINTN Next = 0;
    for (size_t I = 0; I < Pieces.size(); ++I) {
      ASSERT_EQ(Pieces[I].Offset, Next);
      ASSERT_GT(Pieces[I].Length, 0u);
      if (I + 1 < Pieces.size()) ASSERT_EQ(Pieces[I].Length, SHA256_UPDATE_PIECE_MAX);
      Next += Pieces[I].Length;
    }
    EXPECT_EQ(Next, Length);
    EXPECT_EQ(Pieces.size(), (Length + SHA256_UPDATE_PIECE_MAX - 1) / SHA256_UPDATE_PIECE_MAX);
  }
}

TEST(Sha256LongInput, ZeroMaxPieceIsRefused) {
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_TRUE(Split(100, 0, &Status).empty());
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
}

// The one-shot routine with small piece limits, over real data: the digest
// of the pieces is the digest of the whole message. Sha256HashAll is this
// routine with the 32-bit limit.
TEST(Sha256LongInput, HashingThroughTheSplitMatchesOpenSsl) {
  std::mt19937 Rng(4);
  for (UINT32 MaxPiece : {1u, 7u, 63u, 64u, 65u, 1000u, SHA256_UPDATE_PIECE_MAX}) {
    for (int Round = 0; Round < 20; ++Round) {
      const Bytes Data = Message(Rng() % 3000, Rng());
      Digest Out{};
      ASSERT_EQ(Sha256HashAllInPieces(Data.data(), Data.size(), MaxPiece, Out.data()), EFI_SUCCESS);
      ASSERT_EQ(Hex(Out), Hex(Oracle(EVP_sha256(), Data))) << "max piece " << MaxPiece << ", " << Data.size() << " bytes";
    }
  }
  static_assert(SHA256_UPDATE_PIECE_MAX % SHA256_BLOCK_SIZE == 0, "whole blocks");
  static_assert(UINT64(SHA256_UPDATE_PIECE_MAX) + SHA256_BLOCK_SIZE > 0xFFFFFFFFull, "the largest such piece");

  // A limit of 0 would never finish; it is refused and nothing is written.
  const Bytes Data = Message(100);
  Digest Untouched;
  Untouched.fill(0xA5);
  Digest Out = Untouched;
  EXPECT_EQ(Sha256HashAllInPieces(Data.data(), Data.size(), 0, Out.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Out, Untouched);
}

// 4 GiB + 3 bytes of zero pages mapped without memory, hashed by
// Sha256HashAll itself: a length cut to 32 bits would give the digest of 3
// bytes. About 15 seconds in an optimized build; the unoptimized and
// sanitizer builds would take minutes, so they skip it.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr bool kLongInputsFast = true;
#else
constexpr bool kLongInputsFast = false;
#endif

const uint8_t *MapZeroPages(size_t Length) {
  void *Map = mmap(nullptr, Length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return Map == MAP_FAILED ? nullptr : static_cast<const uint8_t *>(Map);
}

TEST(LongInput, Sha256HashAllOfFourGiBAndMoreMatchesOpenSsl) {
  if (!kLongInputsFast) GTEST_SKIP() << "4 GiB of SHA-256 is too slow in this build";
  const size_t Length = (size_t(1) << 32) + 3;
  const uint8_t *Data = MapZeroPages(Length);
  ASSERT_NE(Data, nullptr);
  Digest Out{};
  EXPECT_EQ(Sha256HashAll(Data, Length, Out.data()), EFI_SUCCESS);
  EXPECT_EQ(Hex(Out), Hex(Oracle(EVP_sha256(), Data, Length)));
  munmap(const_cast<uint8_t *>(Data), Length);
}

// SM3 takes word-sized lengths throughout; its 4 GiB run (with OpenSSL's
// slow SM3 as the oracle) takes half a minute, so it runs only on request:
//   DigestTests --gtest_also_run_disabled_tests --gtest_filter='*Sm3FourGiB*'
TEST(LongInput, DISABLED_Sm3FourGiBAndMoreMatchesOpenSsl) {
  const size_t Length = (size_t(1) << 32) + 3;
  const uint8_t *Data = MapZeroPages(Length);
  ASSERT_NE(Data, nullptr);
  Digest Out{};
  kSm3.HashAll(Data, Length, Out.data());
  EXPECT_EQ(Hex(Out), Hex(Oracle(kSm3.Md(), Data, Length)));
  munmap(const_cast<uint8_t *>(Data), Length);
}

}  // namespace
}  // namespace digest_test
