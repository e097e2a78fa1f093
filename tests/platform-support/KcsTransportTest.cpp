// SPDX-License-Identifier: BSD-2-Clause-Patent
// IpmiTransport over KCS against the BMC model: the byte sequence on the
// ports, the answers the caller gets, and each fault the interface can show
// (a BMC that never takes a byte, one that enters the error state in the
// middle of a write or a read, short, oversized and mismatched answers,
// "node busy"), each ending with the interface idle and no step out of order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PlatformSupportFixture.h"

namespace pstest {
namespace {

constexpr uint8_t kApp = 0x06, kGetDeviceId = 0x01, kOem = 0x3C, kOemCommand = 0x01;
constexpr UINTN kWaitBound = 5000000;  // each wait on the interface

class KcsTransportTest : public PlatformSupportBoot {
 protected:
  void SetUp() override {
    mBmc = std::make_unique<KcsBmcModel>(*mBoard);
    ASSERT_EQ(Load(), EFI_SUCCESS);
    ASSERT_NE(Transport(), nullptr);
    // The Get Device ID of the installation went through.
    ASSERT_EQ(mBmc->Requests().size(), 1u);
    ASSERT_TRUE(mBmc->Violations().empty());
  }
  void TearDown() override {
    EXPECT_TRUE(mBmc->Violations().empty()) << ::testing::PrintToString(mBmc->Violations());
    PlatformSupportBoot::TearDown();
  }
  std::unique_ptr<KcsBmcModel> mBmc;
};

TEST_F(KcsTransportTest, InstallationAsksTheBmcForItsDeviceId) {
  EXPECT_EQ(mBmc->Requests()[0], (Bytes{kApp << 2, kGetDeviceId}));
  EXPECT_NE(mBoard->LogText().find("IpmiTransport: KCS at 0xCA2, BMC device 0x20 revision 0x01 firmware 2.15 IPMI 2.0"),
            std::string::npos)
      << mBoard->LogText();
  EXPECT_NE(mBoard->LogText().find("CorvanePlatformSupport: IpmiTransport Success"), std::string::npos);
}

// The caller gets the completion code and the data; the BMC gets NetFn/LUN,
// command and data exactly; a 107-byte report as Corvane sends it included.
TEST_F(KcsTransportTest, RequestAndAnswerCrossWhole) {
  Bytes Response;
  ASSERT_EQ(Send(kApp, kGetDeviceId, {}, &Response), EFI_SUCCESS);
  Bytes Want = {0x00};
  Want.insert(Want.end(), KcsBmcModel::DeviceIdData().begin(), KcsBmcModel::DeviceIdData().end());
  EXPECT_EQ(Response, Want);

  Bytes Report(107);
  for (size_t I = 0; I < Report.size(); ++I) Report[I] = static_cast<uint8_t>(I * 7 + 1);
  ASSERT_EQ(Send(kOem, kOemCommand, Report, &Response, 1, 2), EFI_SUCCESS);
  EXPECT_EQ(Response, Bytes{0x00});
  Bytes Sent = {kOem << 2 | 2, kOemCommand};
  Sent.insert(Sent.end(), Report.begin(), Report.end());
  EXPECT_EQ(mBmc->Requests().back(), Sent);
  EXPECT_EQ(mBmc->State(), 0x00);
  EXPECT_FALSE(mBmc->Obf());  // the idle dummy byte was read
}

struct FaultCase {
  const char *Name;
  std::function<void(KcsBmcModel &)> Arrange;
  EFI_STATUS Want;
  size_t Acted;            // requests the BMC received whole
  unsigned WriteStarts;    // transfers started
  unsigned Aborts;         // GET_STATUS/ABORT sequences
  Bytes WantResponse;      // what the caller gets
  uint8_t EndState = 0x00; // the interface's state afterwards: idle unless the BMC never recovers
};

Bytes Respond(KcsBmcModel &Bmc, std::function<Bytes(const Bytes &)> R) {
  Bmc.SetResponder(std::move(R));
  return {};
}

const FaultCase kFaults[] = {
    {"ErrorInWriteOnceIsAbortedAndSentAgain",
     [](KcsBmcModel &B) {
       B.Faults().ErrorAtDataByte = 2;
       B.Faults().ErrorInWriteTimes = 1;
     },
     EFI_SUCCESS, 1, 2, 1, {0x00, 0xAA}},
    {"AbortAnsweredInTheWrongStateIsTriedAgain",
     [](KcsBmcModel &B) {
       B.Faults().ErrorAtDataByte = 3;
       B.Faults().ErrorInWriteTimes = 1;
       B.Faults().AbortWrongStateTimes = 2;
     },
     EFI_SUCCESS, 1, 2, 3, {0x00, 0xAA}},
    {"ErrorInEveryWriteGivesUpAfterThreeTransfers",
     [](KcsBmcModel &B) {
       B.Faults().ErrorAtDataByte = 1;
       B.Faults().ErrorInWriteTimes = 100;
     },
     EFI_DEVICE_ERROR, 0, 3, 3, {}},
    {"AbortThatNeverReachesReadGivesUp",
     [](KcsBmcModel &B) {
       B.Faults().ErrorAtDataByte = 1;
       B.Faults().ErrorInWriteTimes = 1;
       B.Faults().AbortWrongStateTimes = 100;
     },
     EFI_DEVICE_ERROR, 0, 1, 3, {}, 0x80},
    {"ErrorInReadIsAbortedNotSentAgain", [](KcsBmcModel &B) { B.Faults().ErrorAtReadByte = 2; }, EFI_DEVICE_ERROR, 1,
     1, 1, {}},
    {"ShortAnswer", [](KcsBmcModel &B) { Respond(B, [](const Bytes &R) { return Bytes{uint8_t(R[0] + 4), R[1]}; }); },
     EFI_DEVICE_ERROR, 1, 1, 0, {}},
    {"OversizedAnswerIsAborted",
     [](KcsBmcModel &B) { Respond(B, [](const Bytes &R) { return KcsBmcModel::Answer(R, 0, Bytes(300, 0x5A)); }); },
     EFI_DEVICE_ERROR, 1, 1, 1, {}},
    {"WrongNetFnEcho",
     [](KcsBmcModel &B) {
       Respond(B, [](const Bytes &R) { return Bytes{uint8_t(R[0] + 8), R[1], 0x00}; });
     },
     EFI_DEVICE_ERROR, 1, 1, 0, {}},
    {"WrongLunEcho",
     [](KcsBmcModel &B) {
       Respond(B, [](const Bytes &R) { return Bytes{uint8_t(R[0] + 5), R[1], 0x00}; });
     },
     EFI_DEVICE_ERROR, 1, 1, 0, {}},
    {"WrongCommandEcho",
     [](KcsBmcModel &B) {
       Respond(B, [](const Bytes &R) { return Bytes{uint8_t(R[0] + 4), uint8_t(R[1] + 1), 0x00}; });
     },
     EFI_DEVICE_ERROR, 1, 1, 0, {}},
    {"BusyOnceIsSentAgain",
     [](KcsBmcModel &B) {
       auto Calls = std::make_shared<int>(0);
       Respond(B, [Calls](const Bytes &R) { return KcsBmcModel::Answer(R, (*Calls)++ == 0 ? 0xC0 : 0x00, {0xAA}); });
     },
     EFI_SUCCESS, 2, 2, 0, {0x00, 0xAA}},
    {"BusyThroughoutIsNotReady",
     [](KcsBmcModel &B) { Respond(B, [](const Bytes &R) { return KcsBmcModel::Answer(R, 0xC0); }); }, EFI_NOT_READY, 3,
     3, 0, {0xC0}},
    {"OtherCompletionCodeIsAnErrorWithTheCode",
     [](KcsBmcModel &B) { Respond(B, [](const Bytes &R) { return KcsBmcModel::Answer(R, 0xC1); }); },
     EFI_DEVICE_ERROR, 1, 1, 0, {0xC1}},
};

class KcsFaultTest : public KcsTransportTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(KcsFaultTest, EndsAsTheInterfaceAllows) {
  const FaultCase &C = GetParam();
  mBmc->SetResponder([](const Bytes &R) { return KcsBmcModel::Answer(R, 0x00, {0xAA}); });
  C.Arrange(*mBmc);
  const size_t Before = mBmc->Requests().size();
  const unsigned Starts = mBmc->WriteStarts(), Aborts = mBmc->Aborts();
  Bytes Response;
  EXPECT_EQ(Send(kOem, kOemCommand, {0x11, 0x22, 0x33, 0x44}, &Response), C.Want);
  EXPECT_EQ(mBmc->Requests().size() - Before, C.Acted);
  EXPECT_EQ(mBmc->WriteStarts() - Starts, C.WriteStarts);
  EXPECT_EQ(mBmc->Aborts() - Aborts, C.Aborts);
  EXPECT_EQ(Response, C.WantResponse);
  EXPECT_EQ(mBmc->State(), C.EndState);
  // A failure is logged with its status.
  if (C.Want != EFI_SUCCESS) EXPECT_NE(mBoard->LogText().find("IPMI netfn 0x3c cmd 0x01: "), std::string::npos);
  // And the interface serves the next request.
  mBmc->Faults() = {};
  mBmc->SetResponder([](const Bytes &R) { return KcsBmcModel::Answer(R, 0x00); });
  EXPECT_EQ(Send(kApp, kGetDeviceId, {}, &Response), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Faults, KcsFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase> &I) { return std::string(I.param.Name); });

// A BMC that never takes a byte: the wait and the abort's first wait run out
// (5 s each, counted in stalls), the interface is marked failed, and the next
// call looks once and returns at once; once the BMC takes bytes again, the
// transport works again.
TEST_F(KcsTransportTest, BmcThatNeverClearsIbfTimesOutBoundedAndIsNotWaitedForAgain) {
  mBmc->Faults().StuckFromWrite = 1;
  size_t First = mBoard->Stalls().size();
  Bytes Response;
  EXPECT_EQ(Send(kApp, kGetDeviceId, {}, &Response), EFI_TIMEOUT);
  const UINTN Stalled = StalledSince(First);
  EXPECT_GE(Stalled, kWaitBound);
  EXPECT_LE(Stalled, 2 * kWaitBound + 1000);
  UINT32 BmcStatus = 0;
  EXPECT_EQ(Transport()->GetBmcStatus(Transport(), &BmcStatus), EFI_SUCCESS);
  EXPECT_EQ(BmcStatus, 2u);

  First = mBoard->Stalls().size();
  EXPECT_EQ(Send(kApp, kGetDeviceId, {}, &Response), EFI_TIMEOUT);
  EXPECT_EQ(StalledSince(First), 0u);
}

TEST_F(KcsTransportTest, TooSmallBufferGetsTheFirstBytesAndTheSizeNeeded) {
  Bytes Response;
  EXPECT_EQ(Send(kApp, kGetDeviceId, {}, &Response, 4), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(mLastSize, 12);
  EXPECT_EQ(Response, (Bytes{0x00, 0x20, 0x01, 0x02}));
}

TEST_F(KcsTransportTest, BadArgumentsReachNoPort) {
  const size_t Writes = mBoard->PortWrites().size();
  uint8_t Buffer[4];
  uint8_t Size = sizeof(Buffer);
  IPMI_TRANSPORT *T = Transport();
  uint8_t Data = 0;
  EXPECT_EQ(T->SendIpmiCommand(T, 0x07, 0, 1, nullptr, 0, Buffer, &Size), EFI_INVALID_PARAMETER);  // a response NetFn
  EXPECT_EQ(T->SendIpmiCommand(T, 0x40, 0, 1, nullptr, 0, Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(T->SendIpmiCommand(T, 0x06, 4, 1, nullptr, 0, Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(T->SendIpmiCommand(T, 0x06, 0, 1, nullptr, 1, Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(T->SendIpmiCommand(T, 0x06, 0, 1, &Data, 1, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(T->SendIpmiCommand(T, 0x06, 0, 1, &Data, 1, Buffer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mBoard->PortWrites().size(), Writes);
}

// Nothing decodes the ports: IpmiTransport is not installed, the rest is.
TEST(KcsAbsent, NoInterfaceNoTransport) {
  emu::Platform Board;
  ASSERT_EQ(Board.LoadDriver(PLATFORM_SUPPORT_MODULE, "CorvanePlatformSupportEntry", "CorvanePlatformSupport"),
            EFI_SUCCESS);
  EXPECT_TRUE(Board.HandlesWith(gIpmiTransportProtocolGuid).empty());
  EXPECT_FALSE(Board.HandlesWith(gTpmPolicyProtocolGuid).empty());
  EXPECT_NE(Board.LogText().find("IpmiTransport: no KCS interface at 0xCA2"), std::string::npos);
  EXPECT_NE(Board.LogText().find("CorvanePlatformSupport: IpmiTransport Not Found"), std::string::npos);
}

}  // namespace
}  // namespace pstest
