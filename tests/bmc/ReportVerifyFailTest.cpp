// SPDX-License-Identifier: BSD-2-Clause-Patent
// ReportVerifyFail on the emulated platform: the request as the BMC receives
// it, the TPM description gathered once, PCRBitmap in its shapes, and the
// send attempts with their stalls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "Emulator/Bmc.h"
#include "Emulator/OemPlatform.h"
#include "Emulator/Platform.h"
#include "Guid/Variables.h"
#include "Library/UefiLib.h"
#include "bmc/ReportVerifyFail.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr UINTN kInfo = 0x40;
constexpr UINTN kError = 0x80000000;

class ReportTest : public ::testing::Test {
 public:
  void SetUp() override {
    mBoard = std::make_unique<emu::Platform>();
    mBoard->RunAs("Corvane", [&] { UefiLibConstructor(mBoard->ImageHandle("Corvane"), mBoard->SystemTable()); });
    mBmc = &mBoard->Own(std::make_unique<emu::Bmc>(*mBoard));
    mInfo = &mBoard->Own(std::make_unique<emu::TpmInfoProtocol>(*mBoard));
    mInfo->Info().Version = 0x00070055;
    mInfo->Info().Manufacturer = 0x4E545A00;
    mInfo->Info().InfoByte = 0x5A;
    SetPcrBitmap({0x03, 0, 0, 0, 0x02, 0, 0, 0});
    // A fresh image: its module-level record is zero and not yet gathered.
    mCommonInfoGathered = FALSE;
    mCommonInfo = {};
  }
  void TearDown() override {
    EXPECT_TRUE(mBoard->LiveAllocations().empty());
    EXPECT_TRUE(mBoard->PoolErrors().empty());
  }

  void SetPcrBitmap(const Bytes &Data) { mBoard->SetVariable(u"PCRBitmap", gPcrBitmapVariableGuid, 7, Data); }

  EFI_STATUS Report(UINT8 Code, const char *Text = nullptr) {
    EFI_STATUS Status = EFI_SUCCESS;
    mBoard->RunAs("Corvane", [&] { Status = ReportVerifyFail(Code, Text); });
    return Status;
  }

  const emu::IpmiRequest &LastRequest() const { return mBmc->Requests().back(); }

  std::vector<std::pair<std::string, UINTN>> Lines() const {
    std::vector<std::pair<std::string, UINTN>> L;
    for (const emu::LogLine &Line : mBoard->Log()) L.emplace_back(Line.Text, Line.Level);
    return L;
  }

  size_t Count(const std::string &Call) const {
    const auto &Trace = mBoard->CallTrace();
    return static_cast<size_t>(std::count(Trace.begin(), Trace.end(), Call));
  }

  std::unique_ptr<emu::Platform> mBoard;
  emu::Bmc *mBmc = nullptr;
  emu::TpmInfoProtocol *mInfo = nullptr;
};

// The whole request of a code-2 report, byte by byte, and the two lines it
// logs.
TEST_F(ReportTest, RequestIsHeaderThenCommonInfo) {
  ASSERT_EQ(Report(2), EFI_SUCCESS);
  ASSERT_EQ(mBmc->Requests().size(), 1u);
  const emu::IpmiRequest &R = LastRequest();
  EXPECT_EQ(R.NetFunction, 0x3C);
  EXPECT_EQ(R.Lun, 0);
  EXPECT_EQ(R.Command, 0x01);
  EXPECT_EQ(R.ResponseCapacity, 1);

  Bytes Expected = {0x01, 0x08, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x6B, 0x00, 0x01, 0x14, 0x01};
  const char Version[] = "7.85";
  Expected.insert(Expected.end(), Version, Version + 4);
  Expected.resize(10 + 43, 0);
  Expected.insert(Expected.end(), {0x03, 0x00, 0x02, 0x00, 0x5A, 0x00});
  const char Text[] = "KEK Verify Fail";
  Expected.insert(Expected.end(), Text, Text + 15);
  Expected.resize(107, 0);
  EXPECT_EQ(R.Data, Expected);

  const auto L = Lines();
  const std::vector<std::pair<std::string, UINTN>> Want = {
      {"Get PCRBitmap Success\n", kInfo},
      {"CommonInfo.SupporthashPolicy=3, CredibleDesc=KEK Verify Fail\n", kInfo},
      {"RequestSize 107\n", kInfo}};
  EXPECT_EQ(L, Want);
}

// CredibleDesc by code: the fixed texts, the caller's 32 bytes for code 5,
// nothing for code 5 without text or for a code past the table.
TEST_F(ReportTest, CredibleDescByCode) {
  char Caller[32];
  for (int I = 0; I < 32; I++) Caller[I] = static_cast<char>('a' + I % 26);  // no terminator
  struct Case {
    UINT8 Code;
    const char *Text;
    std::string Desc;
  } Cases[] = {{0, nullptr, "SecureBoot Verify Fail"}, {1, nullptr, "PK Verify Fail"},
               {2, nullptr, "KEK Verify Fail"},        {3, nullptr, "DB Verify Fail"},
               {4, nullptr, "DBx Verify Fail"},        {5, Caller, std::string(Caller, 32)},
               {5, nullptr, ""},                       {6, nullptr, "GPT Verify Fail"},
               {7, nullptr, "BootOrder Verify Fail"},  {8, nullptr, ""},
               {9, nullptr, ""},                       {0xFF, nullptr, ""}};
  for (const Case &C : Cases) {
    ASSERT_EQ(Report(C.Code, C.Text), EFI_SUCCESS);
    std::string Desc(C.Desc);
    Desc.resize(32, '\0');
    const Bytes &Data = LastRequest().Data;
    EXPECT_EQ(std::string(Data.begin() + 59, Data.begin() + 91), Desc) << "code " << int(C.Code);
    EXPECT_EQ(Bytes(Data.begin() + 91, Data.end()), Bytes(16, 0));
  }
}

// The TPM description: vendor codes, version text, information byte.
TEST_F(ReportTest, TpmDescriptionFields) {
  struct Case {
    uint32_t Manufacturer;
    uint8_t Vendor;
    uint32_t Version;
    const char *VersionText;
  } Cases[] = {{0x4E545A00, 1, 0x00070055, "7.85"},
               {0x49465800, 2, 0x00020000, "2.0"},
               {0x4E544300, 3, 0xFFFFFFFF, "65535.65535"},
               {0x49424D00, 0, 0x00010026, "1.38"}};
  for (const Case &C : Cases) {
    mCommonInfoGathered = FALSE;
    mInfo->Info().Manufacturer = C.Manufacturer;
    mInfo->Info().Version = C.Version;
    mInfo->Info().InfoByte = 0xC3;
    ASSERT_EQ(Report(1), EFI_SUCCESS);
    const Bytes &Data = LastRequest().Data;
    EXPECT_EQ(Data[12], C.Vendor) << std::hex << C.Manufacturer;
    std::string Version(C.VersionText);
    Version.resize(40, '\0');
    EXPECT_EQ(std::string(Data.begin() + 13, Data.begin() + 53), Version);
    EXPECT_EQ(Data[57], 0xC3);
    EXPECT_EQ(Data[58], 0);
  }
}

// PCRBitmap: bits 0-4 of each of the first two words; missing, too large or
// short leaves what it does not give at zero, and the report still goes out.
TEST_F(ReportTest, PcrBitmapShapes) {
  struct Case {
    const char *Name;
    std::optional<Bytes> Variable;
    const char *Status;
    uint16_t Word0, Word1;
  } Cases[] = {
      {"AllBits", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xE1, 0, 0, 0}, "Success", 0x001F, 0x0001},
      {"Twenty", Bytes{0x12, 0, 0, 0, 0x07, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "Success", 0x12, 0x07},
      {"Missing", std::nullopt, "Not Found", 0, 0},
      {"TooLarge", Bytes(21, 0xFF), "Buffer Too Small", 0, 0},
      {"Short", Bytes{0x05, 0, 0, 0}, "Success", 0x05, 0},
  };
  for (const Case &C : Cases) {
    mCommonInfoGathered = FALSE;
    mBoard->ClearLog();
    if (C.Variable) {
      SetPcrBitmap(*C.Variable);
    } else {
      mBoard->DeleteVariable(u"PCRBitmap", gPcrBitmapVariableGuid);
    }
    ASSERT_EQ(Report(6), EFI_SUCCESS) << C.Name;
    const Bytes &Data = LastRequest().Data;
    EXPECT_EQ(Data[53] | Data[54] << 8, C.Word0) << C.Name;
    EXPECT_EQ(Data[55] | Data[56] << 8, C.Word1) << C.Name;
    EXPECT_EQ(Lines().front(), std::make_pair("Get PCRBitmap " + std::string(C.Status) + "\n", kInfo)) << C.Name;
  }
}

// The description is gathered on the first call only; later calls neither
// query the TPM information nor read PCRBitmap, and carry their own text.
TEST_F(ReportTest, DescriptionGatheredOnce) {
  ASSERT_EQ(Report(0), EFI_SUCCESS);
  const size_t Reads = Count("GetVariable");
  mInfo->Info().Version = 0x00090009;
  ASSERT_EQ(Report(7), EFI_SUCCESS);
  ASSERT_EQ(Report(5, "S1 X Added\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), EFI_SUCCESS);
  EXPECT_EQ(mInfo->QueryCount(), 1u);
  EXPECT_EQ(Count("GetVariable"), Reads);
  ASSERT_EQ(mBmc->Requests().size(), 3u);
  const auto &R = mBmc->Requests();
  EXPECT_EQ(Bytes(R[1].Data.begin(), R[1].Data.begin() + 59), Bytes(R[0].Data.begin(), R[0].Data.begin() + 59));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&R[1].Data[59])), "BootOrder Verify Fail");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&R[2].Data[59])), "S1 X Added");
}

// A first gathering that fails drops that report and is not tried again:
// later reports carry no TPM description.
TEST_F(ReportTest, FailedGatheringIsNotRetried) {
  struct Case {
    const char *Name;
    std::function<void(ReportTest &)> Break;
    EFI_STATUS Status;
    const char *Line;
  } Cases[] = {
      // The transport is located first; the call after it locates the TPM
      // information.
      {"NoProtocol", [](ReportTest &T) { T.mBoard->FailCallNumber(T.mBoard->CallCount() + 2, EFI_NOT_FOUND); },
       EFI_NOT_FOUND,
       "QelTcg2InfoProtocol Not Found\n"},
      {"QueryFails", [](ReportTest &T) { T.mInfo->SetQueryStatus(EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
       "Tcg2TpmInfo Device Error\n"},
  };
  for (const Case &C : Cases) {
    mCommonInfoGathered = FALSE;
    mCommonInfo = {};
    mBmc->ClearRequests();
    mBoard->ClearLog();
    C.Break(*this);
    EXPECT_EQ(Report(3), C.Status) << C.Name;
    EXPECT_TRUE(mBmc->Requests().empty()) << C.Name;
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Lines().front(), std::make_pair(std::string(C.Line), kError)) << C.Name;

    mInfo->SetQueryStatus(EFI_SUCCESS);
    const unsigned Queries = mInfo->QueryCount();
    ASSERT_EQ(Report(3), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(mInfo->QueryCount(), Queries);
    const Bytes &Data = LastRequest().Data;
    EXPECT_EQ(Bytes(Data.begin() + 10, Data.begin() + 59), Bytes(49, 0)) << C.Name;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&Data[59])), "DB Verify Fail");
  }
}

// No IpmiTransport: nothing sent, nothing gathered; a later call tries again.
TEST_F(ReportTest, MissingTransportDropsTheReport) {
  mBoard->FailNext("LocateProtocol", 1);
  EXPECT_EQ(Report(4), EFI_NOT_FOUND);
  EXPECT_EQ(Lines(), (std::vector<std::pair<std::string, UINTN>>{{"Locate IpmiTransport Not Found\n", kError}}));
  EXPECT_EQ(mInfo->QueryCount(), 0u);
  EXPECT_EQ(Report(4), EFI_SUCCESS);
  EXPECT_EQ(mBmc->Requests().size(), 1u);
  EXPECT_EQ(mInfo->QueryCount(), 1u);
}

// Up to five attempts, a 10 ms stall after each failed one, the fifth
// included; the last attempt's status is returned. The emulated transport
// sets the response length to 0 on a failure, so every attempt offering a
// length of 1 shows it is set again before each one.
TEST_F(ReportTest, SendAttemptsAndStalls) {
  struct Case {
    unsigned Failures;
    size_t Sends;
    size_t Stalls;
    EFI_STATUS Status;
  } Cases[] = {{0, 1, 0, EFI_SUCCESS}, {3, 4, 3, EFI_SUCCESS}, {4, 5, 4, EFI_SUCCESS}, {5, 5, 5, EFI_TIMEOUT},
               {9, 5, 5, EFI_TIMEOUT}};
  for (const Case &C : Cases) {
    mBmc->ClearRequests();
    const size_t StallsBefore = mBoard->Stalls().size();
    mBmc->FailNextSends(C.Failures, EFI_TIMEOUT);
    EXPECT_EQ(Report(1), C.Status) << C.Failures << " failures";
    EXPECT_EQ(mBmc->Requests().size(), C.Sends) << C.Failures << " failures";
    const std::vector<UINTN> Stalls(mBoard->Stalls().begin() + StallsBefore, mBoard->Stalls().end());
    EXPECT_EQ(Stalls, std::vector<UINTN>(C.Stalls, 10000)) << C.Failures << " failures";
    for (const emu::IpmiRequest &R : mBmc->Requests()) {
      EXPECT_EQ(R.ResponseCapacity, 1);
      EXPECT_EQ(R.Data, mBmc->Requests().front().Data);
    }
    mBmc->FailNextSends(0);
  }
}

}  // namespace
