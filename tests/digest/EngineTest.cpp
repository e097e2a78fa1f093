// SPDX-License-Identifier: BSD-2-Clause-Patent
// Both engines against OpenSSL: every short length, the block-boundary
// lengths split at every point, random messages in random pieces, and the
// standards' own sample messages.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "DigestOracle.h"
#include "digest/Sha256.h"
#include "digest/Sm3.h"

namespace digest_test {
namespace {

class EngineTest : public ::testing::TestWithParam<const Engine *> {
 protected:
  const Engine &E() const { return *GetParam(); }
  Digest HashAll(const uint8_t *Data, size_t Length) const {
    Digest Out{};
    EXPECT_EQ(E().HashAll(Data, Length, Out.data()), EFI_SUCCESS);
    return Out;
  }
};

TEST_P(EngineTest, EveryLengthUpTo1100MatchesOpenSsl) {
  const Bytes Data = Message(1100);
  for (size_t Length = 0; Length <= Data.size(); ++Length) {
    ASSERT_EQ(Hex(HashAll(Data.data(), Length)), Hex(Oracle(E().Md(), Data.data(), Length))) << "length " << Length;
  }
}

// Where padding needs one block or two and where whole blocks meet the
// buffer: each length fed in two pieces, split at every offset.
TEST_P(EngineTest, BoundaryLengthsSplitAnywhere) {
  for (size_t Length : {55, 56, 63, 64, 65, 119, 120, 127, 128, 129}) {
    const Bytes Data = Message(Length, static_cast<uint32_t>(Length));
    const std::string Expected = Hex(Oracle(E().Md(), Data));
    ASSERT_EQ(Hex(HashAll(Data.data(), Length)), Expected) << "length " << Length;
    for (size_t Split = 0; Split <= Length; ++Split) {
      ASSERT_EQ(Hex(E().Pieces(Data.data(), {Split, Length - Split})), Expected)
          << "length " << Length << " split at " << Split;
    }
    ASSERT_EQ(Hex(E().Pieces(Data.data(), std::vector<size_t>(Length, 1))), Expected) << "length " << Length << " bytewise";
  }
}

TEST_P(EngineTest, RandomPiecesMatchOpenSsl) {
  std::mt19937 Rng(20240604);
  // Sizes around the block length come up often; the rest are anything.
  const size_t kFavoured[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 129};
  for (int Round = 0; Round < 300; ++Round) {
    const Bytes Data = Message(Rng() % 5000, Rng());
    std::vector<size_t> Pieces;
    for (size_t Left = Data.size(); Left > 0;) {
      size_t Want = (Rng() % 2) ? kFavoured[Rng() % std::size(kFavoured)] : Rng() % 700;
      Pieces.push_back(std::min(Want, Left));
      Left -= Pieces.back();
    }
    ASSERT_EQ(Hex(E().Pieces(Data.data(), Pieces)), Hex(Oracle(E().Md(), Data)))
        << "round " << Round << ", " << Data.size() << " bytes in " << Pieces.size() << " pieces";
  }
}

TEST_P(EngineTest, DigestMayOverwriteItsInput) {
  for (size_t Length : {0, 32, 100}) {
    Bytes Data = Message(std::max<size_t>(Length, 32), 7);
    const Digest Expected = Oracle(E().Md(), Data.data(), Length);
    EXPECT_EQ(E().HashAll(Data.data(), Length, Data.data()), EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(Data.data(), Expected.data(), Expected.size()), 0) << "length " << Length;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, ::testing::Values(&kSha256, &kSm3),
                         [](const auto &Info) { return std::string(Info.param->Name); });

struct Sample {
  const char *Name;
  std::string Message;
  const char *Expected;
};

void ExpectSamples(const Engine &E, const std::vector<Sample> &Samples) {
  for (const auto &S : Samples) {
    Digest Out{};
    EXPECT_EQ(E.HashAll(S.Message.data(), S.Message.size(), Out.data()), EFI_SUCCESS);
    EXPECT_EQ(Hex(Out), S.Expected) << S.Name;
  }
}

// FIPS 180-4's examples (the million-'a' message from its test vectors).
TEST(Sha256Samples, StandardMessages) {
  ExpectSamples(kSha256,
                {{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                 {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                 {"two-block 448-bit", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                 {"896-bit",
                  "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnop"
                  "qrstnopqrstu",
                  "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
                 {"one million 'a'", std::string(1000000, 'a'),
                  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}});
}

// GB/T 32905-2016's two examples, and the empty message.
TEST(Sm3Samples, StandardMessages) {
  std::string Abcd16;
  for (int I = 0; I < 16; ++I) Abcd16 += "abcd";
  ExpectSamples(kSm3, {{"empty", "", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
                       {"abc", "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
                       {"abcd x 16", Abcd16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"}});
}

// SHA-256 copies even whole blocks into its buffer before transforming
// them, and counts bits only for completed blocks until final.
TEST(Sha256Buffering, WholeBlocksPassThroughTheBuffer) {
  const Bytes Data = Message(100);
  Sha256Context Context;
  Sha256Init(&Context);
  ASSERT_EQ(Sha256Update(&Context, Data.data(), 100), 0);
  EXPECT_EQ(Context.BitCount, 512u);
  EXPECT_EQ(Context.BufferedCount, 36u);
  // The tail sits at the start; past it, the rest of the whole block that
  // went through the buffer is still there.
  EXPECT_EQ(Bytes(Context.Block, Context.Block + 36), Bytes(Data.begin() + 64, Data.end()));
  EXPECT_EQ(Bytes(Context.Block + 36, Context.Block + 64), Bytes(Data.begin() + 36, Data.begin() + 64));

  // Final adds the buffered bits and leaves the context as it is.
  Digest Out{};
  ASSERT_EQ(Sha256Final(&Context, Out.data()), 0);
  EXPECT_EQ(Context.BitCount, 800u);
  EXPECT_EQ(Hex(Out), Hex(Oracle(EVP_sha256(), Data)));
}

// Whole blocks are compressed from the caller's data: after updates that
// only ever bring whole blocks, nothing has passed through the buffer.
TEST(Sm3Buffering, WholeBlocksNeverTouchTheBuffer) {
  const Bytes Data = Message(192);
  Sm3Context Context;
  Sm3Init(&Context);
  Sm3Update(&Context, Data.data(), 64);
  Sm3Update(&Context, Data.data() + 64, 128);
  EXPECT_EQ(Context.BufferedCount, 0u);
  EXPECT_EQ(Bytes(Context.Block, Context.Block + 64), Bytes(64, 0));

  // A head fills the buffer; the block it completes is cleared afterwards
  // and only the tail stays.
  Sm3Init(&Context);
  Sm3Update(&Context, Data.data(), 10);
  Sm3Update(&Context, Data.data() + 10, 130);
  EXPECT_EQ(Context.BufferedCount, 12u);
  EXPECT_EQ(Bytes(Context.Block, Context.Block + 12), Bytes(Data.begin() + 128, Data.begin() + 140));
  EXPECT_EQ(Bytes(Context.Block + 12, Context.Block + 64), Bytes(52, 0));
}

// The bit count is counted on receipt over two words, the carry included.
TEST(Sm3Buffering, BitCountCarriesIntoTheHighWord) {
  const Bytes Data = Message(64);
  Sm3Context Context;
  Sm3Init(&Context);
  Context.BitCountLow = 0xFFFFFF00;
  Sm3Update(&Context, Data.data(), 64);
  EXPECT_EQ(Context.BitCountLow, 0x100u);
  EXPECT_EQ(Context.BitCountHigh, 1u);
}

}  // namespace
}  // namespace digest_test
