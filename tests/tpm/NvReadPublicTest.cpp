// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM2_NV_ReadPublic: the command's bytes, the public area taken from a sound
// answer, every answer that cannot be judged refused without touching the
// output, and the areas the libtpms TPM gives for an index the platform
// made and for one the owner made.
#include <gtest/gtest.h>

#include <cstring>

#include "Corvane/RunNvIndices.h"
#include "Emulator/TpmCommands.h"
#include "RealTpmFixture.h"
#include "TpmLayerFixture.h"
#include "tpm/NvReadPublic.h"

using namespace tpmtest;

namespace {

// A TPM2_NV_ReadPublic answer: the area's size, nvIndex, nameAlg,
// attributes, the policy, dataSize, then a SHA-256 name.
Bytes ReadPublicResponse(uint32_t Index, uint32_t Attributes, uint16_t DataSize, const Bytes &Policy = {}) {
  emu::tpm::CommandWriter Area;
  Area.U32(Index).U16(0x000B).U32(Attributes).Tpm2b(Policy).U16(DataSize);
  Bytes Name = {0x00, 0x0B};
  Name.resize(34, 0x77);
  return Concat(Concat(Hex("80 01 00 00 00 00 00 00 00 00"), emu::tpm::CommandWriter().Tpm2b(Area.Fields()).Fields()),
                emu::tpm::CommandWriter().Tpm2b(Name).Fields());
}

Bytes Finished(Bytes Response) { return WithResponseSize(Response, uint32_t(Response.size())); }

class NvReadPublicTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    Configure(kReferenceIndex, kPlatformHandle, 308);
  }
};

}  // namespace

// No sessions, only the index: 14 bytes, and the capacity of the largest
// area with the largest name.
TEST_F(NvReadPublicTest, SendsTheIndexWithoutSessionsAndTakesTheArea) {
  const Bytes Policy(32, 0x3C);
  Tcg2.Response = Finished(ReadPublicResponse(kReferenceIndex, 0x42050001, 308, Policy));
  TPMS_NV_PUBLIC Public{};
  ASSERT_EQ(Tpm2NvReadPublic(Object, &Public), EFI_SUCCESS);
  const auto &Sent = OnlySubmission();
  EXPECT_EQ(Sent.Command, Hex("80 01 00 00 00 0E 00 00 01 69 01 80 01 07"));
  EXPECT_EQ(Sent.OutputCapacity, 158u);
  EXPECT_EQ(+Public.nvIndex, kReferenceIndex);
  EXPECT_EQ(+Public.nameAlg, 0x000B);
  EXPECT_EQ(+Public.attributes, 0x42050001u);
  EXPECT_EQ(+Public.authPolicy.size, 32);
  EXPECT_EQ(Bytes(Public.authPolicy.buffer, Public.authPolicy.buffer + 32), Policy);
  EXPECT_EQ(+Public.dataSize, 308);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(NvReadPublicTest, RefusesAnswersItCannotJudge) {
  const Bytes Sound = Finished(ReadPublicResponse(kReferenceIndex, 0x42050001, 308));
  Bytes AreaTooLarge = Sound;
  AreaTooLarge[11] += 1;  // the area claims a byte more than its fields
  Bytes AreaTooSmall = Sound;
  AreaTooSmall[11] -= 1;
  // 65 policy bytes, and an area and a response sized for them: only the
  // bound of the 64-byte buffer refuses it.
  const Bytes PolicyTooLarge = Finished(ReadPublicResponse(kReferenceIndex, 0x42050001, 308, Bytes(65, 1)));
  struct Case {
    const char *What;
    Bytes Response;
  } const Cases[] = {
      {"header only", WithResponseSize(Sound, 10)},
      {"cut inside the attributes", WithResponseSize(Sound, 20)},
      {"cut before dataSize", WithResponseSize(Sound, 24)},
      {"area larger than its fields", AreaTooLarge},
      {"area smaller than its fields", AreaTooSmall},
      {"policy above 64 bytes", PolicyTooLarge},
      {"responseSize below the header", WithResponseSize(Sound, 9)},
      {"no name", WithResponseSize(Sound, 26)},
      {"name cut", WithResponseSize(Sound, 40)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Tcg2.Response = C.Response;
    TPMS_NV_PUBLIC Public;
    std::memset(&Public, 0xCC, sizeof Public);
    EXPECT_EQ(Tpm2NvReadPublic(Object, &Public), EFI_DEVICE_ERROR);
    EXPECT_EQ(+Public.attributes, 0xCCCCCCCCu) << "the output is written only on a sound answer";
  }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(NvReadPublicTest, ErrorCodesAreLoggedAndTranslatedAsForNvRead) {
  TPMS_NV_PUBLIC Public{};
  Tcg2.Response = ErrorResponse(0x18B);
  EXPECT_EQ(Tpm2NvReadPublic(Object, &Public), EFI_NOT_FOUND);
  Tcg2.Response = ErrorResponse(0x101);
  EXPECT_EQ(Tpm2NvReadPublic(Object, &Public), EFI_DEVICE_ERROR);
  EXPECT_EQ(Lines(), (std::vector<Line>{Error("Tpm2NvReadPublic - responseCode - 18b\n"),
                                        Error("Tpm2NvReadPublic - responseCode - 101\n")}));
  Tcg2.SubmitStatus = EFI_TIMEOUT;
  EXPECT_EQ(Tpm2NvReadPublic(Object, &Public), EFI_TIMEOUT);
}

TEST_F(NvReadPublicTest, MissingArgumentsSendNothing) {
  EXPECT_EQ(Tpm2NvReadPublic(Object, nullptr), EFI_INVALID_PARAMETER);
  EFI_TCG2_PROTOCOL *Protocol = Object->TrEEProtocolInstance;
  Object->TrEEProtocolInstance = nullptr;
  TPMS_NV_PUBLIC Public{};
  EXPECT_EQ(Tpm2NvReadPublic(Object, &Public), EFI_INVALID_PARAMETER);
  Object->TrEEProtocolInstance = Protocol;
  EXPECT_TRUE(Tcg2.Submissions.empty());
}

namespace {

class RealTpmReadPublicTest : public RealTpmTest {};

}  // namespace

// The libtpms TPM shows what made an index: the platform's definition is
// the run's attributes (with WRITTEN once written), the owner's lacks
// PLATFORMCREATE; an index nobody defined is not found.
TEST_F(RealTpmReadPublicTest, ShowsWhoMadeTheIndex) {
  constexpr uint32_t kPlatformIndex = 0x01800201;
  constexpr uint32_t kOwnerIndex = 0x01800202;
  ASSERT_EQ(emu::tpm::NvDefine(Tpm, {kPlatformIndex, 308, runindices::kRunNvAttributes}), 0u);
  ASSERT_EQ(emu::tpm::NvWrite(Tpm, emu::tpm::kRhPlatform, kPlatformIndex, Bytes(308, 0)), 0u);
  emu::tpm::CommandWriter Area;
  Area.U32(kOwnerIndex).U16(0x000B).U32(0x02050001).Tpm2b({}).U16(308);
  ASSERT_EQ(emu::tpm::ResponseCode(emu::tpm::SendRaw(Tpm, emu::tpm::CommandWriter(emu::tpm::kStSessions, 0x12A)
                                                              .U32(emu::tpm::kRhOwner)
                                                              .PasswordSession()
                                                              .Tpm2b({})
                                                              .Tpm2b(Area.Fields())
                                                              .Finish())),
            0u);

  TPMS_NV_PUBLIC Public{};
  Configure(kPlatformIndex, runindices::kRunAuthHandle, 308);
  ASSERT_EQ(Tpm2NvReadPublic(Object, &Public), EFI_SUCCESS);
  EXPECT_EQ(+Public.nvIndex, kPlatformIndex);
  EXPECT_EQ(+Public.attributes, runindices::kRunNvAttributes | (1u << 29));  // TPMA_NV_WRITTEN
  EXPECT_EQ(+Public.dataSize, 308);

  Configure(kOwnerIndex, runindices::kRunAuthHandle, 308);
  ASSERT_EQ(Tpm2NvReadPublic(Object, &Public), EFI_SUCCESS);
  EXPECT_EQ(+Public.nvIndex, kOwnerIndex);
  EXPECT_EQ(+Public.attributes, 0x02050001u);

  Configure(0x01800203, runindices::kRunAuthHandle, 308);
  EXPECT_EQ(Tpm2NvReadPublic(Object, &Public), EFI_NOT_FOUND);
  EXPECT_EQ(LastResponseCode(), 0x18Bu);
}
