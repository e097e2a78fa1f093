// SPDX-License-Identifier: BSD-2-Clause-Patent
// TpmPolicyProtocol and QelTcg2InfoProtocol as Corvane reads them: the policy
// bytes of the module's setting reach Corvane's authorization change, the TPM
// information comes from a real TPM (libtpms) through TCG2 and reaches the
// BMC report over KCS, and without TCG2 the module installs the rest and
// follows TCG2 when it comes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Emulator/Tcg2Device.h"
#include "Emulator/TpmCommands.h"
#include "Emulator/TpmEngine.h"
#include "Library/UefiLib.h"
#include "PlatformSupportFixture.h"
#include "bmc/CommonInfo.h"
#include "bmc/ReportVerifyFail.h"
#include "run/PhRandomization.h"

namespace pstest {
namespace {

// A TPM property as the TPM itself answers TPM2_GetCapability for it.
uint32_t TpmProperty(emu::TpmEngine &Tpm, uint16_t Property) {
  const Bytes Command = {0x80, 0x01, 0, 0, 0, 22, 0, 0, 0x01, 0x7A, 0, 0, 0, 6,
                         0,    0,    uint8_t(Property >> 8), uint8_t(Property), 0, 0, 0, 1};
  const Bytes R = emu::tpm::SendRaw(Tpm, Command);
  EXPECT_GE(R.size(), 27u);
  EXPECT_EQ(R[21] << 8 | R[22], Property);
  return uint32_t(R[23]) << 24 | uint32_t(R[24]) << 16 | uint32_t(R[25]) << 8 | R[26];
}
uint32_t FirmwareVersionOf(emu::TpmEngine &Tpm) { return TpmProperty(Tpm, 0x10B); }

class TpmProtocolsTest : public PlatformSupportBoot {
 protected:
  // The bytesRequested of the TPM2_GetRandom commands Corvane's step sent,
  // and whether it sent TPM2_HierarchyChangeAuth.
  std::vector<unsigned> RunPhRandomization(bool *ChangedAuth) {
    mBoard->RunAs("Corvane", [&] { UefiLibConstructor(mBoard->ImageHandle("Corvane"), mBoard->SystemTable()); });
    mPhAuthRequestLength = PH_AUTH_REQUEST_LENGTH_UNKNOWN;
    mTcg2->ClearTraffic();
    mBoard->RunAs("Corvane", [&] {
      TPM2_NV_OBJECT *Object = CreateTpm2NvObject();
      ASSERT_NE(Object, nullptr);
      PhRandomization(Object);
      DestroyTpm2NvObject(Object);
    });
    std::vector<unsigned> Counts;
    *ChangedAuth = false;
    for (const emu::TpmExchange &E : mTcg2->Traffic()) {
      const uint32_t Code = uint32_t(E.Command[6]) << 24 | E.Command[7] << 16 | E.Command[8] << 8 | E.Command[9];
      if (Code == 0x17B) Counts.push_back(E.Command[10] << 8 | E.Command[11]);
      if (Code == 0x129) *ChangedAuth = true;
    }
    return Counts;
  }

  emu::TpmEngine mTpm;
  emu::Tcg2Device *mTcg2 = &emu::Tcg2Device::Install(*mBoard, mTpm);
};

// The default setting: 32 bytes requested (byte 6 = 2), the change on
// (byte 16 = 1).
TEST_F(TpmProtocolsTest, DefaultPolicyGivesCorvaneTheAuthorizationChange) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  auto *Policy = Find<TPM_POLICY_PROTOCOL>(gTpmPolicyProtocolGuid);
  ASSERT_NE(Policy, nullptr);
  EXPECT_EQ(Policy->PhAuthDigestSize, 2);
  EXPECT_EQ(Policy->PhRandomization, 1);
  bool Changed = false;
  EXPECT_EQ(RunPhRandomization(&Changed), std::vector<unsigned>{32});
  EXPECT_TRUE(Changed);
}

// The variant built with byte 6 = 1 and byte 16 = 0: Corvane leaves the
// hierarchy alone, as the setting says.
TEST_F(TpmProtocolsTest, PolicyFromTheSettingReachesCorvane) {
  ASSERT_EQ(Load(PLATFORM_SUPPORT_VARIANT_MODULE), EFI_SUCCESS);
  auto *Policy = Find<TPM_POLICY_PROTOCOL>(gTpmPolicyProtocolGuid);
  ASSERT_NE(Policy, nullptr);
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Policy);
  EXPECT_EQ(Bytes[6], 1);
  EXPECT_EQ(Bytes[16], 0);
  EXPECT_EQ(Bytes[0], 0xA5);  // the whole record comes from the setting
  bool Changed = true;
  EXPECT_TRUE(RunPhRandomization(&Changed).empty());
  EXPECT_FALSE(Changed);
  EXPECT_NE(mBoard->LogText().find("DisablePhRandomization has been set. Returning\n"), std::string::npos);
}

// The variant's KCS base is 0xCA8: its transport talks to a BMC there, and
// the default module finds nothing at 0xCA2 when that is all there is.
TEST_F(TpmProtocolsTest, KcsBaseComesFromTheSetting) {
  KcsBmcModel Bmc(*mBoard, 0xCA8);
  ASSERT_EQ(Load(PLATFORM_SUPPORT_VARIANT_MODULE), EFI_SUCCESS);
  ASSERT_NE(Transport(), nullptr);
  EXPECT_EQ(Bmc.Requests().size(), 1u);
  EXPECT_NE(mBoard->LogText().find("IpmiTransport: KCS at 0xCA8, BMC device"), std::string::npos);
}

TEST_F(TpmProtocolsTest, DefaultKcsBaseIsNotElsewhere) {
  KcsBmcModel Bmc(*mBoard, 0xCA8);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Transport(), nullptr);
  EXPECT_TRUE(Bmc.Requests().empty());
}

TEST_F(TpmProtocolsTest, TpmInformationIsTheTpmsOwn) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  auto *Info = Find<QEL_TCG2_INFO_PROTOCOL>(gQelTcg2InfoProtocolGuid);
  ASSERT_NE(Info, nullptr);
  TCG2_TPM_INFO *Record = nullptr;
  ASSERT_EQ(Info->GetTpmInfo(Info, &Record), EFI_SUCCESS);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(UINT32{Record->Manufacturer}, 0x49424D00u);  // libtpms: "IBM"
  EXPECT_EQ(UINT32{Record->Manufacturer}, TpmProperty(mTpm, 0x105));
  EXPECT_EQ(UINT32{Record->Version}, FirmwareVersionOf(mTpm));
  EXPECT_NE(UINT32{Record->Version}, 0u);
  EXPECT_EQ(Record->InfoByte, 1);
  EXPECT_EQ(Info->GetTpmInfo(Info, nullptr), EFI_INVALID_PARAMETER);
}

// TCG2's ManufacturerID in the byte order EDK II's TCG2 driver gives it
// (the TPM's bytes as they are): the record still has the TPM's value.
TEST_F(TpmProtocolsTest, ManufacturerDoesNotDependOnTcg2sByteOrder) {
  mTcg2->SetManufacturerOverride(0x004D4249);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  auto *Info = Find<QEL_TCG2_INFO_PROTOCOL>(gQelTcg2InfoProtocolGuid);
  ASSERT_NE(Info, nullptr);
  TCG2_TPM_INFO *Record = nullptr;
  ASSERT_EQ(Info->GetTpmInfo(Info, &Record), EFI_SUCCESS);
  EXPECT_EQ(UINT32{Record->Manufacturer}, 0x49424D00u);
}

// Corvane's report, end to end: CommonInfo from this module's TPM
// information, the 107-byte request over KCS to the BMC.
TEST_F(TpmProtocolsTest, CorvaneReportReachesTheBmcOverKcs) {
  KcsBmcModel Bmc(*mBoard);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  mBoard->RunAs("Corvane", [&] { UefiLibConstructor(mBoard->ImageHandle("Corvane"), mBoard->SystemTable()); });
  mCommonInfoGathered = FALSE;
  mCommonInfo = {};
  EFI_STATUS Status = EFI_NOT_STARTED;
  mBoard->RunAs("Corvane", [&] { Status = ReportVerifyFail(2, nullptr); });
  EXPECT_EQ(Status, EFI_SUCCESS);
  ASSERT_EQ(Bmc.Requests().size(), 2u);  // Get Device ID, then the report
  const Bytes &R = Bmc.Requests()[1];
  ASSERT_EQ(R.size(), 2u + 107u);
  EXPECT_EQ(R[0], 0x3C << 2);
  EXPECT_EQ(R[1], 0x01);
  const uint32_t Version = FirmwareVersionOf(mTpm);
  const std::string Text = std::to_string(Version >> 16) + "." + std::to_string(Version & 0xFFFF);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&R[2 + 13])), Text);
  EXPECT_EQ(R[2 + 12], 0);     // vendor code: "IBM" has none
  EXPECT_EQ(R[2 + 57], 1);     // information byte
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&R[2 + 59])), "KEK Verify Fail");
  EXPECT_TRUE(Bmc.Violations().empty());
}

// No TCG2: the policy and the transport are installed, the TPM information
// waits and is installed when TCG2 comes.
TEST(TpmInfoWithoutTcg2, FollowsTcg2WhenItComes) {
  emu::TpmEngine Tpm;
  emu::Platform Board;
  ASSERT_EQ(Board.LoadDriver(PLATFORM_SUPPORT_MODULE, "CorvanePlatformSupportEntry", "CorvanePlatformSupport"),
            EFI_SUCCESS);
  EXPECT_FALSE(Board.HandlesWith(gTpmPolicyProtocolGuid).empty());
  EXPECT_TRUE(Board.HandlesWith(gQelTcg2InfoProtocolGuid).empty());
  EXPECT_NE(Board.LogText().find("CorvanePlatformSupport: QelTcg2InfoProtocol Not Ready"), std::string::npos);
  emu::Tcg2Device::Install(Board, Tpm);
  ASSERT_FALSE(Board.HandlesWith(gQelTcg2InfoProtocolGuid).empty());
  EXPECT_NE(Board.LogText().find("QelTcg2InfoProtocol Success"), std::string::npos);
}

// A TPM2_GetCapability answer: the size field, the response code, the
// capability, then the manufacturer "NTZ" under property First and the
// firmware version 7.85 under property Second. 35 bytes whatever the size
// field says.
Bytes Answer(uint32_t Size, uint32_t Code, uint16_t First = 0x105, uint16_t Second = 0x10B, uint8_t Capability = 6) {
  return Bytes{0x80, 0x01, 0, 0, 0, uint8_t(Size), 0, 0, uint8_t(Code >> 8), uint8_t(Code), 0, 0, 0, 0, Capability,
               0, 0, 0, 2,
               0, 0, uint8_t(First >> 8), uint8_t(First), 0x4E, 0x54, 0x5A, 0x00,
               0, 0, uint8_t(Second >> 8), uint8_t(Second), 0, 7, 0, 0x55};
}

// A TPM that cannot be read: nothing installed, the failure logged; the
// rest of the module is installed.
struct TpmFault {
  const char *Name;
  std::function<void(emu::Platform &, emu::Tcg2Device &)> Arrange;
};

const TpmFault kTpmFaults[] = {
    {"GetCapabilityFails", [](emu::Platform &B, emu::Tcg2Device &) { B.FailNext("Tcg2.GetCapability", 1); }},
    {"SubmitCommandFails", [](emu::Platform &B, emu::Tcg2Device &) { B.FailNext("Tcg2.SubmitCommand", 1); }},
    // Each answer below holds a well-formed property 0x10B in its bytes, so
    // only the field named is wrong.
    {"TpmAnswersAnError",
     [](emu::Platform &, emu::Tcg2Device &T) { T.SetResponseOverride([](const Bytes &) { return Answer(35, 0x101); }); }},
    {"AnswerWithoutTheVersion",
     [](emu::Platform &, emu::Tcg2Device &T) {
       T.SetResponseOverride([](const Bytes &) { return Answer(35, 0, 0x105, 0x10C); });
     }},
    {"AnswerWithoutTheManufacturer",
     [](emu::Platform &, emu::Tcg2Device &T) {
       T.SetResponseOverride([](const Bytes &) { return Answer(35, 0, 0x106, 0x10B); });
     }},
    {"AnswerForAnotherCapability",
     [](emu::Platform &, emu::Tcg2Device &T) {
       T.SetResponseOverride([](const Bytes &) { return Answer(35, 0, 0x105, 0x10B, 5); });
     }},
    {"AnswerShorterThanItsBytes",
     [](emu::Platform &, emu::Tcg2Device &T) { T.SetResponseOverride([](const Bytes &) { return Answer(27, 0); }); }},
};

class TpmFaultTest : public ::testing::TestWithParam<TpmFault> {};

TEST_P(TpmFaultTest, NoRecordRatherThanAWrongOne) {
  emu::TpmEngine Tpm;
  emu::Platform Board;
  emu::Tcg2Device &Tcg2 = emu::Tcg2Device::Install(Board, Tpm);
  GetParam().Arrange(Board, Tcg2);
  ASSERT_EQ(Board.LoadDriver(PLATFORM_SUPPORT_MODULE, "CorvanePlatformSupportEntry", "CorvanePlatformSupport"),
            EFI_SUCCESS);
  EXPECT_TRUE(Board.HandlesWith(gQelTcg2InfoProtocolGuid).empty());
  EXPECT_FALSE(Board.HandlesWith(gTpmPolicyProtocolGuid).empty());
  EXPECT_NE(Board.LogText().find("QelTcg2InfoProtocol: TPM information "), std::string::npos) << Board.LogText();
}

// The answer the faults above spoil, whole: its value is taken.
TEST(TpmFaultControl, WellFormedAnswerGivesItsVersion) {
  emu::TpmEngine Tpm;
  emu::Platform Board;
  emu::Tcg2Device &Tcg2 = emu::Tcg2Device::Install(Board, Tpm);
  Tcg2.SetResponseOverride([](const Bytes &) { return Answer(35, 0); });
  ASSERT_EQ(Board.LoadDriver(PLATFORM_SUPPORT_MODULE, "CorvanePlatformSupportEntry", "CorvanePlatformSupport"),
            EFI_SUCCESS);
  std::vector<EFI_HANDLE> Handles = Board.HandlesWith(gQelTcg2InfoProtocolGuid);
  ASSERT_EQ(Handles.size(), 1u);
  auto *Info = static_cast<QEL_TCG2_INFO_PROTOCOL *>(Board.FindProtocol(Handles[0], gQelTcg2InfoProtocolGuid));
  TCG2_TPM_INFO *Record = nullptr;
  ASSERT_EQ(Info->GetTpmInfo(Info, &Record), EFI_SUCCESS);
  EXPECT_EQ(UINT32{Record->Version}, 0x00070055u);
  EXPECT_EQ(UINT32{Record->Manufacturer}, 0x4E545A00u);
  EXPECT_NE(Board.LogText().find("QelTcg2InfoProtocol: manufacturer 0x4e545a00, firmware 7.85"), std::string::npos)
      << Board.LogText();
}

INSTANTIATE_TEST_SUITE_P(Faults, TpmFaultTest, ::testing::ValuesIn(kTpmFaults),
                         [](const ::testing::TestParamInfo<TpmFault> &I) { return std::string(I.param.Name); });

}  // namespace
}  // namespace pstest
