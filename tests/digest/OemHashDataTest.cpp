// SPDX-License-Identifier: BSD-2-Clause-Patent
// OemHashData on the emulated platform: the policy byte of the Setup
// variable, read on every call; the two error-level log lines; the digest
// written only on success.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "DigestOracle.h"
#include "Emulator/Platform.h"
#include "Guid/Variables.h"
#include "measure/OemHashData.h"
#include "run/RunContext.h"

namespace digest_test {
namespace {

constexpr UINT32 kSetupAttributes = 0x7;  // NV, boot-service and runtime access
constexpr UINTN kErrorLevel = 0x80000000;
const std::string kHashLine = "Hash Data  Success \n";

Digest Untouched() {
  Digest D;
  D.fill(0xA5);
  return D;
}

class OemHashDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mSystemTable = P.SystemTable();
    mRuntimeServices = P.SystemTable()->RuntimeServices;
  }
  void TearDown() override {
    mSystemTable = nullptr;
    mRuntimeServices = nullptr;
  }

  // A Setup variable of Size bytes (filler 0x01, so a policy decided from
  // any byte other than 52 shows) with Policy at byte 52 when it fits.
  void SetSetup(size_t Size, uint8_t Policy) {
    Bytes Setup(Size, 0x01);
    if (Size > SETUP_HASH_POLICY_OFFSET) Setup[SETUP_HASH_POLICY_OFFSET] = Policy;
    P.SetVariable(u"Setup", gSetupVariableGuid, kSetupAttributes, Setup);
  }

  EFI_STATUS Hash(const Bytes &Data, Digest *Out) {
    EFI_STATUS Status = EFI_ABORTED;
    P.RunAs("Corvane", [&] { Status = OemHashData(Data.data(), Data.size(), Out->data()); });
    return Status;
  }

  // The log as (level, text) pairs.
  std::vector<std::pair<UINTN, std::string>> Log() const {
    std::vector<std::pair<UINTN, std::string>> Lines;
    for (const auto &Line : P.Log()) Lines.emplace_back(Line.Level, Line.Text);
    return Lines;
  }

  size_t GetVariableCalls() const {
    size_t Count = 0;
    for (const auto &Name : P.CallTrace()) Count += (Name == "GetVariable");
    return Count;
  }

  emu::Platform P;
  const Bytes Data = Message(300, 9);
};

using LogLines = std::vector<std::pair<UINTN, std::string>>;

TEST_F(OemHashDataTest, PolicyByteSelectsTheAlgorithm) {
  struct Case {
    const char *Name;
    size_t SetupSize;
    uint8_t Policy;
    const EVP_MD *(*Md)();
  } Cases[] = {
      {"policy 0", 64, 0, EVP_sm3},
      {"policy 1", 64, 1, EVP_sha256},
      {"policy 2", 64, 2, EVP_sm3},
      {"policy 0xFF", 64, 0xFF, EVP_sm3},
      {"53 bytes, policy 1", 53, 1, EVP_sha256},
      {"384 bytes, policy 1", 384, 1, EVP_sha256},
      {"384 bytes, policy 0", 384, 0, EVP_sm3},
      {"52 bytes, no policy byte", 52, 1, EVP_sm3},
      {"empty Setup", 0, 1, EVP_sm3},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    SetSetup(C.SetupSize, C.Policy);
    P.ClearLog();
    Digest Out = Untouched();
    EXPECT_EQ(Hash(Data, &Out), EFI_SUCCESS);
    EXPECT_EQ(Hex(Out), Hex(Oracle(C.Md(), Data)));
    EXPECT_EQ(Log(), (LogLines{{kErrorLevel, kHashLine}}));
  }
}

// The read buffer is not cleared, so bytes past a short variable are
// whatever the stack held. This GetVariable fills the whole buffer with
// policy-like bytes (0x01) before the platform's read, which is what a
// stale buffer may look like; the policy must come only from bytes the
// variable supplied.
EFI_GET_VARIABLE mPlatformGetVariable;

EFI_STATUS EFIAPI GetVariableOverStaleBuffer(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                             VOID *Data) {
  if (Data != nullptr && DataSize != nullptr) std::memset(Data, 0x01, *DataSize);
  return mPlatformGetVariable(Name, Guid, Attributes, DataSize, Data);
}

TEST_F(OemHashDataTest, ShortSetupNeverUsesStaleBufferBytes) {
  EFI_RUNTIME_SERVICES Runtime = *P.SystemTable()->RuntimeServices;
  mPlatformGetVariable = Runtime.GetVariable;
  Runtime.GetVariable = GetVariableOverStaleBuffer;
  mRuntimeServices = &Runtime;

  for (size_t Size : {53, 52, 40, 1, 0}) {
    SetSetup(Size, 0);
    Digest Out{};
    ASSERT_EQ(Hash(Data, &Out), EFI_SUCCESS);
    EXPECT_EQ(Hex(Out), Hex(Oracle(EVP_sm3(), Data))) << Size << "-byte Setup";
  }
}

TEST_F(OemHashDataTest, UnreadablePolicyLeavesTheDigestUntouched) {
  struct Case {
    const char *Name;
    std::function<void(emu::Platform &)> Arrange;
    EFI_STATUS Status;
    const char *Line;
  } Cases[] = {
      {"Setup missing", [](emu::Platform &P) { P.DeleteVariable(u"Setup", gSetupVariableGuid); }, EFI_NOT_FOUND,
       "GetVariable Setup  Not Found \n"},
      {"Setup of 385 bytes",
       [](emu::Platform &P) { P.SetVariable(u"Setup", gSetupVariableGuid, kSetupAttributes, Bytes(385, 1)); },
       EFI_BUFFER_TOO_SMALL, "GetVariable Setup  Buffer Too Small \n"},
      {"GetVariable fails", [](emu::Platform &P) { P.FailNext("GetVariable", 1, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
       "GetVariable Setup  Device Error \n"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    SetSetup(64, 1);
    C.Arrange(P);
    P.ClearLog();
    const size_t CallsBefore = GetVariableCalls();
    Digest Out = Untouched();
    EXPECT_EQ(Hash(Data, &Out), C.Status);
    EXPECT_EQ(Out, Untouched());
    EXPECT_EQ(Log(), (LogLines{{kErrorLevel, C.Line}}));
    // One read, no retry with a larger buffer.
    EXPECT_EQ(GetVariableCalls() - CallsBefore, 1u);
    P.ClearFaults();
  }
}

TEST_F(OemHashDataTest, WithoutTheRuntimeTableNothingIsRead) {
  SetSetup(64, 1);
  mRuntimeServices = nullptr;
  Digest Out = Untouched();
  EXPECT_EQ(Hash(Data, &Out), EFI_NOT_READY);
  EXPECT_EQ(Out, Untouched());
  EXPECT_EQ(GetVariableCalls(), 0u);
  EXPECT_TRUE(Log().empty());
}

TEST_F(OemHashDataTest, PolicyIsReadAgainOnEveryCall) {
  Digest Out{};
  const uint8_t Policies[] = {1, 0, 1, 2};
  for (uint8_t Policy : Policies) {
    SetSetup(64, Policy);
    ASSERT_EQ(Hash(Data, &Out), EFI_SUCCESS);
    EXPECT_EQ(Hex(Out), Hex(Oracle(Policy == 1 ? EVP_sha256() : EVP_sm3(), Data))) << "policy " << int(Policy);
  }
  EXPECT_EQ(GetVariableCalls(), std::size(Policies));
}

TEST_F(OemHashDataTest, EmptyInputAndDigestOverInput) {
  for (uint8_t Policy : {0, 1}) {
    SCOPED_TRACE(int(Policy));
    const EVP_MD *Md = Policy == 1 ? EVP_sha256() : EVP_sm3();
    SetSetup(64, Policy);
    Digest Out = Untouched();
    EXPECT_EQ(Hash(Bytes(), &Out), EFI_SUCCESS);
    EXPECT_EQ(Hex(Out), Hex(Oracle(Md, nullptr, 0)));

    // The digest may be written over the bytes it was taken from.
    Bytes Buffer = Message(48, 3);
    const Digest Expected = Oracle(Md, Buffer);
    EFI_STATUS Status = EFI_ABORTED;
    P.RunAs("Corvane", [&] { Status = OemHashData(Buffer.data(), Buffer.size(), Buffer.data() + 8); });
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(Buffer.data() + 8, Expected.data(), Expected.size()), 0);
  }
}

}  // namespace
}  // namespace digest_test
