// SPDX-License-Identifier: BSD-2-Clause-Patent
// Tpm2GetRandom's two sources (RDRAND for an INTC TPM, TPM2_GetRandom
// otherwise) and Tpm2PcrWrite's event record, against the stand-in.
#include <gtest/gtest.h>

#include <cstring>

#include "TpmLayerFixture.h"

using namespace tpmtest;

namespace {

constexpr uint32_t kIntc = 0x494E5443;

class RandomAndEventTest : public StandInTest {
 protected:
  // RDRAND numbers: each call takes the next; a failed attempt consumes none.
  void FeedRdRand(std::vector<uint32_t> Numbers, unsigned FailuresBeforeEach = 0) {
    // The lambda holds its own copies of the numbers and the failure count because both parameters
    // are gone when FeedRdRand returns. Its progress must live in the fixture, since a lambda that
    // is not mutable cannot change its copies.
    Board.SetRdRandSource([this, Numbers, FailuresBeforeEach](uint32_t *Value) {
      RdRandCalls++;
      // Failures come before each number, not once: with FailuresBeforeEach 9, calls 1 to 9 fail,
      // call 10 delivers the first number and call 11 starts the next nine failures.
      if (mFailed < FailuresBeforeEach) {
        mFailed++;
        return false;
      }
      mFailed = 0;
      // Once the numbers are used up every further attempt fails, which is how a test makes the
      // processor give up partway through a request.
      if (mNext >= Numbers.size()) return false;
      *Value = Numbers[mNext++];
      return true;
    });
  }
  // Counts attempts, failed ones included, so a test can check the retry limit as well as the
  // numbers used.
  unsigned RdRandCalls = 0;

 private:
  // FeedRdRand does not reset this position, so a second feed within one test would start at the
  // index the first one reached.
  size_t mNext = 0;
  unsigned mFailed = 0;
};

}  // namespace

TEST_F(RandomAndEventTest, IntcTakesOneRdRandNumberPerByte) {
  Tcg2.Capability.ManufacturerID = kIntc;
  // The upper three bytes differ from the low one in each number, so the expected 01 02 03 04
  // shows that only the low byte is kept: 0xAABBCC01 gives 01.
  FeedRdRand({0xAABBCC01, 0x00000102, 0xFFFFFF03, 0x12345604});
  uint8_t Out[4] = {};
  ASSERT_EQ(Object->Tpm2GetRandom(Object, 4, Out), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Out, Out + 4), Hex("01 02 03 04"));
  EXPECT_EQ(RdRandCalls, 4u);
  EXPECT_TRUE(Tcg2.Submissions.empty());
  EXPECT_EQ(Lines(), (std::vector<Line>{Info("ManufacturerID = 494e5443\n"), Info("Matched. ..\n")}));
}

TEST_F(RandomAndEventTest, IntcRetriesEachNumberUpToTenTimes) {
  Tcg2.Capability.ManufacturerID = kIntc;
  // Nine failures and one success use exactly the ten attempts a byte is allowed, so three bytes
  // cost 3 * 10 = 30 calls.
  FeedRdRand({0x11, 0x22, 0x33}, 9);
  uint8_t Out[3] = {};
  ASSERT_EQ(Object->Tpm2GetRandom(Object, 3, Out), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Out, Out + 3), Hex("11 22 33"));
  EXPECT_EQ(RdRandCalls, 30u);
  EXPECT_TRUE(Tcg2.Submissions.empty());
}

// Ten failed attempts for one byte: rather than a predictable byte, the
// whole request comes from the TPM.
TEST_F(RandomAndEventTest, IntcFallsBackToTheTpmWhenRdRandGivesUp) {
  Tcg2.Capability.ManufacturerID = kIntc;
  FeedRdRand({0x11}, 0);  // one number, then failures only
  Tcg2.Response = GetRandomResponse(Hex("A1 A2 A3"));
  uint8_t Out[3] = {};
  ASSERT_EQ(Object->Tpm2GetRandom(Object, 3, Out), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Out, Out + 3), Hex("A1 A2 A3"));
  // One successful call for the first byte, then ten failed ones for the second; the third byte is
  // never tried.
  EXPECT_EQ(RdRandCalls, 11u);
  // The big-endian command is 0x0C = 12 bytes long, carries code 0x17B and asks for all 3 bytes.
  // The byte already drawn from RDRAND is dropped, not topped up.
  EXPECT_EQ(OnlySubmission().Command, Hex("80 01 00 00 00 0C 00 00 01 7B 00 03"));
}

// When the TPM then fails too, the caller gets the failure and its buffer
// back untouched: no partly filled value passes for a random one.
TEST_F(RandomAndEventTest, IntcFallbackFailureLeavesTheOutputUntouched) {
  Tcg2.Capability.ManufacturerID = kIntc;
  FeedRdRand({0x11, 0x22});  // two bytes, then the processor gives up
  Tcg2.Response = ErrorResponse(0x101);
  uint8_t Out[4];
  // The fill makes a partial write visible: had the two RDRAND bytes been stored directly, Out
  // would begin with 11 22.
  std::memset(Out, 0xCC, sizeof Out);
  EXPECT_EQ(Object->Tpm2GetRandom(Object, 4, Out), EFI_DEVICE_ERROR);
  EXPECT_EQ(Bytes(Out, Out + 4), Bytes(4, 0xCC));
  // Two calls that deliver, then ten that fail on the third byte.
  EXPECT_EQ(RdRandCalls, 12u);
  EXPECT_EQ(Lines(), (std::vector<Line>{
                         Info("ManufacturerID = 494e5443\n"), Info("Matched. ..\n"),
                         Error("Tpm2GetRandom TrEEProtocolInstance->SubmitCommand Response Code error! = 101 \n")}));
}

TEST_F(RandomAndEventTest, CountZeroStillAsksForTheCapability) {
  Tcg2.Capability.ManufacturerID = kIntc;
  // With no numbers to give, even a single RDRAND attempt would fail and still show up in
  // RdRandCalls.
  FeedRdRand({});
  EXPECT_EQ(Object->Tpm2GetRandom(Object, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Tcg2.CapabilitySizes.size(), 1u);
  EXPECT_EQ(RdRandCalls, 0u);
  EXPECT_TRUE(Tcg2.Submissions.empty());

  Board.ClearLog();
  // Any manufacturer other than INTC takes the TPM path, and there a count of zero is still sent
  // as a command. The INTC half sent nothing, so OnlySubmission below can only mean this one.
  Tcg2.Capability.ManufacturerID = 0x49424D00;
  Tcg2.Response = GetRandomResponse({});
  EXPECT_EQ(Object->Tpm2GetRandom(Object, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(OnlySubmission().Command, Hex("80 01 00 00 00 0C 00 00 01 7B 00 00"));
  EXPECT_EQ(Lines(), std::vector<Line>{Info("ManufacturerID = 49424d00\n")});
}

// All 64 bytes are fetched by one command, with 0x40 as its count, and not by several smaller
// ones.
TEST_F(RandomAndEventTest, CountSixtyFourIsAccepted) {
  Tcg2.Response = GetRandomResponse(Bytes(64, 0x99));
  uint8_t Out[64] = {};
  ASSERT_EQ(Object->Tpm2GetRandom(Object, 64, Out), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Out, Out + 64), Bytes(64, 0x99));
  EXPECT_EQ(OnlySubmission().Command, Hex("80 01 00 00 00 0C 00 00 01 7B 00 40"));
}

TEST_F(RandomAndEventTest, PcrWriteHandsOverTheTcgEventRecord) {
  Bytes Inventory(27);
  for (size_t I = 0; I < Inventory.size(); I++) Inventory[I] = uint8_t(0xC0 + I);
  // A copy to compare with afterwards, because the object gets a writable pointer to the caller's
  // data and must leave it unchanged.
  const Bytes Before = Inventory;
  ASSERT_EQ(Object->Tpm2PcrWrite(Object, 0x80001000, 6, 27, Inventory.data()), EFI_SUCCESS);

  ASSERT_EQ(Tcg2.Extensions.size(), 1u);
  const auto &X = Tcg2.Extensions[0];
  EXPECT_EQ(X.Flags, 0u);
  // The hash input is the caller's own buffer, not the copy inside the event record.
  EXPECT_EQ(X.DataToHash, reinterpret_cast<uintptr_t>(Inventory.data()));
  EXPECT_EQ(X.DataToHashLen, 27u);
  // Little-endian and packed: Size 0x2D = 45, which is 18 bytes of fixed fields plus 27 of data;
  // then header size 14, header version 1, PCR 6 and event type 0x80001000. The 14 leaves out the
  // leading Size field.
  EXPECT_EQ(X.Event, Concat(Hex("2D 00 00 00 0E 00 00 00 01 00 06 00 00 00 00 10 00 80"), Inventory));
  EXPECT_EQ(Inventory, Before);
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(Tcg2.Submissions.empty());
  EXPECT_EQ(Board.LiveAllocations().size(), 1u) << "only the object; the event record is freed";
}

TEST_F(RandomAndEventTest, PcrWriteOfNothingStillExtends) {
  ASSERT_EQ(Object->Tpm2PcrWrite(Object, 0x80001000, 6, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Tcg2.Extensions.size(), 1u);
  EXPECT_EQ(Tcg2.Extensions[0].DataToHashLen, 0u);
  // Without data the record is just its fixed fields, so Size is 0x12 = 18.
  EXPECT_EQ(Tcg2.Extensions[0].Event, Hex("12 00 00 00 0E 00 00 00 01 00 06 00 00 00 00 10 00 80"));
}

TEST_F(RandomAndEventTest, PcrWriteFailures) {
  uint8_t Data[4] = {1, 2, 3, 4};
  Board.FailNext("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Object->Tpm2PcrWrite(Object, 0x80001000, 6, 4, Data), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Lines(), std::vector<Line>{Error("AllocatePool TcgEvent Error :Out of Resources\r\n")});
  EXPECT_TRUE(Tcg2.Extensions.empty());

  Board.ClearLog();
  Tcg2.ExtendStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Object->Tpm2PcrWrite(Object, 0x80001000, 6, 4, Data), EFI_DEVICE_ERROR);
  EXPECT_EQ(Lines(), std::vector<Line>{Error("HashLogExtendEvent Error :Device Error\r\n")});
  EXPECT_EQ(Board.LiveAllocations().size(), 1u) << "the event record is freed on failure too";

  // A size whose record Size would wrap, or data that is not there.
  EXPECT_EQ(Object->Tpm2PcrWrite(Object, 0x80001000, 6, 0xFFFFFFF0u, Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Object->Tpm2PcrWrite(Object, 0x80001000, 6, 4, nullptr), EFI_INVALID_PARAMETER);
  // The one entry is the extend that failed above; neither refused call reached the protocol.
  EXPECT_EQ(Tcg2.Extensions.size(), 1u);
}
