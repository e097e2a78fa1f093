// SPDX-License-Identifier: BSD-2-Clause-Patent
// Responses a broken or hostile TPM path could deliver: shorter than their
// fields, claiming more than the capacity, or carrying more NV data than was
// asked for. None may make the object read or write outside its buffers
// (the sanitizer build checks the reads), and NV read's output is written
// only on a sound answer.
#include <gtest/gtest.h>

#include <cstring>

#include "TpmLayerFixture.h"

using namespace tpmtest;

namespace {

class MalformedResponseTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    Configure(kReferenceIndex, kPlatformHandle, 308);
  }
};

Bytes Cut(Bytes Response, size_t Length) {
  Response.resize(Length);
  return Response;
}

}  // namespace

TEST_F(MalformedResponseTest, NvReadRefusesAnswersItCannotTrust) {
  struct Case {
    const char *What;
    Bytes Response;
  };
  const Bytes Data(308, 0x42);
  const Case Cases[] = {
      {"responseSize below the header", WithResponseSize(NvReadResponse(Data), 9)},
      {"responseSize 0", WithResponseSize(NvReadResponse(Data), 0)},
      {"no parameterSize or data size", Cut(WithResponseSize(NvReadResponse(Data), 14), 14)},
      {"data size without all its data", WithResponseSize(NvReadResponse(Data), 100)},
      {"more data than asked", NvReadResponse(Bytes(309, 0x42))},
      {"more than 1024 bytes", NvReadResponse(Bytes(1100, 0x42))},
      {"data size 0xFFFF", WithResponseSize(Concat(Hex("80 02 00 00 00 00 00 00 00 00 00 00 00 00 FF FF"),
                                                   Bytes(1157, 0x42)),
                                            0xFFFFFFFF)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Tcg2.Response = C.Response;
    TPM2B_MAX_NV_BUFFER Out;
    std::memset(&Out, 0xCC, sizeof Out);
    EXPECT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_DEVICE_ERROR);
    EXPECT_EQ(Out.size, 0xCCCC);
    EXPECT_EQ(Out.buffer[0], 0xCC);
  }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(MalformedResponseTest, NvReadTakesSoundAnswersWithinTheCapacity) {
  // Fewer bytes than asked are taken as the TPM reports them.
  Tcg2.Response = NvReadResponse(Bytes(100, 0x42));
  TPM2B_MAX_NV_BUFFER Out{};
  ASSERT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out.size, 100);

  // A responseSize beyond the capacity is bounded by it: what was delivered
  // is still read.
  Configure(kReferenceIndex, kPlatformHandle, 1024);
  Tcg2.Response = WithResponseSize(NvReadResponse(Bytes(1024, 0x24)), 0xFFFFFFFF);
  ASSERT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out.size, 1024);
  EXPECT_EQ(Bytes(Out.buffer, Out.buffer + 1024), Bytes(1024, 0x24));
}

// One command carries the whole transfer, so a size above 1024 could never
// be answered into the 1024-byte buffer: refused before anything is sent.
TEST_F(MalformedResponseTest, NvSizesAbove1024AreRefusedWithoutSending) {
  Bytes Data(2048, 0);
  for (uint16_t Size : {uint16_t(1025), uint16_t(0xFFFF)}) {
    Configure(kReferenceIndex, kPlatformHandle, Size);
    TPM2B_MAX_NV_BUFFER Out{};
    EXPECT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_BAD_BUFFER_SIZE);
    EXPECT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), EFI_BAD_BUFFER_SIZE);
  }
  EXPECT_TRUE(Tcg2.Submissions.empty());

  Configure(kReferenceIndex, kPlatformHandle, 1024);
  Tcg2.Response = SessionsResponse();
  EXPECT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), EFI_SUCCESS);
  EXPECT_EQ(OnlySubmission().Command.size(), 26u + 9 + 1024);
}

TEST_F(MalformedResponseTest, MissingArgumentsSendNothing) {
  EXPECT_EQ(Object->Tpm2NvRead(Object, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Object->Tpm2NvWrite(Object, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Object->HierarchyChangeAuth(Object, kPlatformHandle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  TPM2B_AUTH TooLong{};
  TooLong.size = 65;
  EXPECT_EQ(Object->HierarchyChangeAuth(Object, kPlatformHandle, nullptr, &TooLong), EFI_INVALID_PARAMETER);
  TPMS_AUTH_COMMAND Broken{};
  Broken.nonce.size = 200;
  EXPECT_EQ(Object->Tpm2NvUnDefineSpace(Object, &Broken), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Tcg2.Submissions.empty());

  // An object whose protocol is gone refuses every command.
  Object->TrEEProtocolInstance = nullptr;
  TPM2B_MAX_NV_BUFFER Out{};
  uint8_t Byte = 0;
  EXPECT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Object->Tpm2NvWrite(Object, &Byte, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Object->Tpm2GetRandom(Object, 1, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Object->Tpm2PcrWrite(Object, 0x80001000, 6, 1, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Object->Tpm2NvUnDefineSpace(Object, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Lines(), std::vector<Line>{Error("TrEEProtocol is NULL\n")});
}

TEST_F(MalformedResponseTest, ShortHeadersAreDeviceErrors) {
  const Bytes Data(308, 0);
  TPM2B_AUTH NewAuth{};
  NewAuth.size = 16;
  for (uint32_t Size : {0u, 6u, 9u}) {
    SCOPED_TRACE(Size);
    Tcg2.Response = WithResponseSize(ErrorResponse(0), Size);
    EXPECT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), EFI_DEVICE_ERROR);
    EXPECT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_DEVICE_ERROR);
    EXPECT_EQ(Object->Tpm2NvUnDefineSpace(Object, nullptr), EFI_DEVICE_ERROR);
    EXPECT_EQ(Object->HierarchyChangeAuth(Object, kPlatformHandle, nullptr, &NewAuth), EFI_DEVICE_ERROR);
    uint8_t Random[4] = {};
    EXPECT_EQ(Object->Tpm2GetRandom(Object, 4, Random), EFI_DEVICE_ERROR);
  }
  // A stand-in that delivers nothing at all (zeros): responseSize 0.
  Tcg2.Response = {};
  EXPECT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), EFI_DEVICE_ERROR);
}

// The TPM may answer GetRandom with fewer bytes than asked; they are not
// padded out with zeros that would end up in an authorization value.
TEST_F(MalformedResponseTest, GetRandomRefusesShortDeliveries) {
  uint8_t Out[32];
  std::memset(Out, 0xCC, sizeof Out);
  struct Case {
    const char *What;
    Bytes Response;
  };
  const Case Cases[] = {
      {"fewer bytes than asked", GetRandomResponse(Bytes(16, 0x77))},
      {"size claimed, bytes missing", WithResponseSize(GetRandomResponse(Bytes(32, 0x77)), 20)},
      {"no size field", Cut(WithResponseSize(GetRandomResponse({}), 11), 11)},
      // 16 bytes delivered, padded to the 32 asked: the response is as long
      // as a full answer, only the TPM2B size tells.
      {"short answer padded out", [] {
         Bytes R = GetRandomResponse(Bytes(32, 0x77));
         R[10] = 0x00;
         R[11] = 0x10;
         return R;
       }()},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Tcg2.Response = C.Response;
    EXPECT_EQ(Object->Tpm2GetRandom(Object, 32, Out), EFI_DEVICE_ERROR);
    EXPECT_EQ(Bytes(Out, Out + 32), Bytes(32, 0xCC));
  }
  // More than asked: only the count is copied.
  uint8_t Two[2] = {};
  Tcg2.Response = GetRandomResponse(Bytes(64, 0x55));
  EXPECT_EQ(Object->Tpm2GetRandom(Object, 2, Two), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Two, Two + 2), Bytes(2, 0x55));
}

// Random answers, some with a plausible header and size, thrown at every
// command operation. Under the sanitizer build any read or write outside a
// buffer fails the test; in every build an output is written only when the
// operation reports success, and then only as far as it may be.
TEST_F(MalformedResponseTest, RandomAnswersNeverEscapeTheBuffers) {
  uint64_t State = 0x9E3779B97F4A7C15ull;
  auto Next = [&State]() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return State;
  };
  const Bytes Data(1024, 0x31);
  TPM2B_AUTH NewAuth{};
  NewAuth.size = 16;
  for (int Round = 0; Round < 4000; Round++) {
    Bytes Response(Next() % 1300);
    for (uint8_t &B : Response) B = uint8_t(Next());
    if (Response.size() >= 10 && Next() % 2 == 0) {
      // Mostly success codes with a claimed size near the real one.
      const uint32_t Claimed = uint32_t(Response.size() + int(Next() % 9) - 4);
      Response = WithResponseSize(Response, Claimed);
      if (Next() % 4 != 0) std::memset(&Response[6], 0, 4);
    }
    Tcg2.Response = Response;
    const uint16_t Size = uint16_t(Next() % 1100);
    Configure(kReferenceIndex, kPlatformHandle, Size);

    TPM2B_MAX_NV_BUFFER Out;
    std::memset(&Out, 0xCC, sizeof Out);
    if (Object->Tpm2NvRead(Object, 0, &Out) == EFI_SUCCESS) {
      ASSERT_LE(Out.size, Size);
    } else {
      ASSERT_EQ(Out.size, 0xCCCC);
    }
    Object->Tpm2NvWrite(Object, Data.data(), 0);
    Object->Tpm2NvDefineSpace(Object, nullptr);
    Object->Tpm2NvUnDefineSpace(Object, nullptr);
    Object->HierarchyChangeAuth(Object, kPlatformHandle, nullptr, &NewAuth);

    uint8_t Random[65];
    std::memset(Random, 0xCC, sizeof Random);
    const uint32_t Count = uint32_t(Next() % 65);
    if (Object->Tpm2GetRandom(Object, Count, Random) != EFI_SUCCESS) {
      ASSERT_EQ(Bytes(Random, Random + 65), Bytes(65, 0xCC));
    }
    ASSERT_EQ(Random[64], 0xCC);  // never past the count
  }
}
