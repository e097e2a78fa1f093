// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hash policy the support module gives Corvane: without a Setup
// variable it sets a volatile one from its setting, which Corvane's own
// digest front end then reads; a platform's Setup is never touched; a failed
// write and a closed gate are logged at the error level, in the one line the
// module writes at its entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Guid/Variables.h"
#include "Library/DebugLib.h"
#include "PlatformSupportFixture.h"
#include "digest/Sha256.h"
#include "digest/Sm3.h"
#include "measure/OemHashData.h"

namespace pstest {
namespace {

constexpr uint32_t kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t kPlatformAttributes = EFI_VARIABLE_NON_VOLATILE | kVolatileAttributes;
constexpr UINTN kGateToken = 39;

class SetupVariableTest : public PlatformSupportBoot {
 protected:
  void SetUp() override { mBoard->SetPcd8(kGateToken, 11); }

  // Setup as the runtime service answers it: its bytes and attributes; false
  // when there is none.
  bool ReadSetup(Bytes *Data, uint32_t *Attributes) {
    Data->assign(4096, 0);
    UINTN Size = Data->size();
    EFI_STATUS Status = EFI_SUCCESS;
    mBoard->RunAs("Caller", [&] {
      Status = mBoard->SystemTable()->RuntimeServices->GetVariable(const_cast<CHAR16 *>(u"Setup"), &gSetupVariableGuid,
                                                                   Attributes, &Size, Data->data());
    });
    Data->resize(Size);
    return Status == EFI_SUCCESS;
  }

  // Corvane's digest of Input through its own front end, which reads Setup.
  Bytes CorvaneDigest(const std::string &Input, EFI_STATUS *Status) {
    Bytes Digest(32, 0);
    mBoard->RunAs("Corvane", [&] {
      mRuntimeServices = mBoard->SystemTable()->RuntimeServices;
      *Status = OemHashData(Input.data(), Input.size(), Digest.data());
    });
    return Digest;
  }

  // The module's lines that start with Prefix, with their levels.
  std::vector<emu::LogLine> LinesStartingWith(const std::string &Prefix) const {
    std::vector<emu::LogLine> Out;
    for (const emu::LogLine &Line : mBoard->ConsoleLines()) {
      if (Line.Text.rfind(Prefix, 0) == 0) Out.push_back(Line);
    }
    return Out;
  }
  std::vector<emu::LogLine> EntryLines() const { return LinesStartingWith("CorvanePlatformSupport: run gate "); }
};

Bytes Expected(bool Sha256, const std::string &Input) {
  Bytes Digest(32, 0);
  if (Sha256) {
    Sha256HashAll(Input.data(), Input.size(), Digest.data());
  } else {
    Sm3HashAll(Input.data(), Input.size(), Digest.data());
  }
  return Digest;
}

// Without Setup: a volatile 384-byte one, zero but for byte 52 from the
// setting (default 0, the variant 1), and Corvane hashes with that policy.
struct CreatedCase {
  const char *Name;
  const char *Module;
  uint8_t PolicyByte;
  bool Sha256;
  const char *Line;
};
class CreatedSetup : public SetupVariableTest, public ::testing::WithParamInterface<CreatedCase> {};

TEST_P(CreatedSetup, IsVolatileWithTheSettingsByteAndGivesCorvaneItsPolicy) {
  const CreatedCase &C = GetParam();
  ASSERT_EQ(Load(C.Module), EFI_SUCCESS);
  Bytes Setup;
  uint32_t Attributes = 0;
  ASSERT_TRUE(ReadSetup(&Setup, &Attributes));
  EXPECT_EQ(Attributes, kVolatileAttributes);
  ASSERT_EQ(Setup.size(), 384u);
  Bytes Want(384, 0);
  Want[52] = C.PolicyByte;
  EXPECT_EQ(Setup, Want);

  EFI_STATUS Status = EFI_DEVICE_ERROR;
  EXPECT_EQ(CorvaneDigest("abc", &Status), Expected(C.Sha256, "abc"));
  EXPECT_EQ(Status, EFI_SUCCESS);

  const std::vector<emu::LogLine> Lines = EntryLines();
  ASSERT_EQ(Lines.size(), 1u) << mBoard->LogText();
  EXPECT_EQ(Lines[0].Text, C.Line);
  EXPECT_EQ(Lines[0].Level, DEBUG_INFO);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CreatedSetup,
    ::testing::Values(CreatedCase{"DefaultSm3", PLATFORM_SUPPORT_MODULE, 0, false,
                                  "CorvanePlatformSupport: run gate 11, hash policy SM3 (Setup created)"},
                      CreatedCase{"VariantSha256", PLATFORM_SUPPORT_VARIANT_MODULE, 1, true,
                                  "CorvanePlatformSupport: run gate 11, hash policy SHA-256 (Setup created)"}),
    [](const ::testing::TestParamInfo<CreatedCase> &I) { return std::string(I.param.Name); });

// The platform's own Setup stays as it is, whatever the setting says, and
// the line names the policy Corvane's rule gives its bytes.
struct PlatformCase {
  const char *Name;
  size_t Size;
  uint8_t PolicyByte;  // at byte 52 when the variable has one
  const char *Line;
  UINTN Level;
};
class PlatformSetup : public SetupVariableTest, public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(PlatformSetup, IsNeverTouched) {
  const PlatformCase &C = GetParam();
  Bytes Own(C.Size, 0x5A);
  if (C.Size > 52) Own[52] = C.PolicyByte;
  mBoard->SetVariable(u"Setup", gSetupVariableGuid, kPlatformAttributes, Own);
  ASSERT_EQ(Load(PLATFORM_SUPPORT_VARIANT_MODULE), EFI_SUCCESS);
  Bytes Setup;
  uint32_t Attributes = 0;
  ASSERT_TRUE(ReadSetup(&Setup, &Attributes));
  EXPECT_EQ(Attributes, kPlatformAttributes);
  EXPECT_EQ(Setup, Own);
  const std::vector<emu::LogLine> Lines = EntryLines();
  ASSERT_EQ(Lines.size(), 1u) << mBoard->LogText();
  EXPECT_EQ(Lines[0].Text, C.Line);
  EXPECT_EQ(Lines[0].Level, C.Level);
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, PlatformSetup,
    ::testing::Values(
        PlatformCase{"Sm3", 384, 0, "CorvanePlatformSupport: run gate 11, hash policy SM3 (the platform's Setup)",
                     DEBUG_INFO},
        PlatformCase{"Sha256", 200, 1,
                     "CorvanePlatformSupport: run gate 11, hash policy SHA-256 (the platform's Setup)", DEBUG_INFO},
        PlatformCase{"PolicyByteTwoIsSm3", 384, 2,
                     "CorvanePlatformSupport: run gate 11, hash policy SM3 (the platform's Setup)", DEBUG_INFO},
        PlatformCase{"ShortIsSm3", 52, 0,
                     "CorvanePlatformSupport: run gate 11, hash policy SM3 (the platform's Setup)", DEBUG_INFO},
        PlatformCase{"TooLargeForCorvane", 385, 1,
                     "CorvanePlatformSupport: run gate 11, no hash policy: the platform's Setup is larger than 384 "
                     "bytes, Corvane's digests stay zero",
                     DEBUG_ERROR}),
    [](const ::testing::TestParamInfo<PlatformCase> &I) { return std::string(I.param.Name); });

// A failed write or read is in the entry's line at the error level, and the
// module still installs its protocols.
struct FailureCase {
  const char *Name;
  const char *Call;
  EFI_STATUS Status;
  const char *Line;
};
class SetupFailure : public SetupVariableTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SetupFailure, IsLoggedAtTheErrorLevel) {
  const FailureCase &C = GetParam();
  mBoard->FailNext(C.Call, 1, C.Status);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  Bytes Setup;
  uint32_t Attributes = 0;
  EXPECT_FALSE(ReadSetup(&Setup, &Attributes));
  const std::vector<emu::LogLine> Lines = EntryLines();
  ASSERT_EQ(Lines.size(), 1u) << mBoard->LogText();
  EXPECT_EQ(Lines[0].Text, C.Line);
  EXPECT_EQ(Lines[0].Level, DEBUG_ERROR);
  EXPECT_NE(Find<TPM_POLICY_PROTOCOL>(gTpmPolicyProtocolGuid), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SetupFailure,
    ::testing::Values(FailureCase{"WriteProtected", "SetVariable", EFI_WRITE_PROTECTED,
                                  "CorvanePlatformSupport: run gate 11, no hash policy: Setup not set (Write "
                                  "Protected), Corvane's digests stay zero"},
                      FailureCase{"OutOfResources", "SetVariable", EFI_OUT_OF_RESOURCES,
                                  "CorvanePlatformSupport: run gate 11, no hash policy: Setup not set (Out of "
                                  "Resources), Corvane's digests stay zero"},
                      FailureCase{"ReadFails", "GetVariable", EFI_DEVICE_ERROR,
                                  "CorvanePlatformSupport: run gate 11, no hash policy: Setup unreadable (Device "
                                  "Error), Corvane's digests stay zero"}),
    [](const ::testing::TestParamInfo<FailureCase> &I) { return std::string(I.param.Name); });

// The gate as Corvane reads it (token 39, one byte): a closed or unreadable
// gate is named at the error level, so a run that does nothing is not taken
// for a broken driver.
struct GateCase {
  const char *Name;
  int Value;  // -1: no PCD protocol, -2: the token is 8 bytes wide
  const char *Line;
};
class Gate : public SetupVariableTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(Gate, ClosedOrUnknownIsAnError) {
  const GateCase &C = GetParam();
  if (C.Value == -1) {
    mBoard->RemovePcdProtocol();
  } else if (C.Value == -2) {
    mBoard->SetPcd64(kGateToken, 11);
  } else {
    mBoard->SetPcd8(kGateToken, static_cast<UINT8>(C.Value));
  }
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const std::vector<emu::LogLine> Lines = EntryLines();
  ASSERT_EQ(Lines.size(), 1u) << mBoard->LogText();
  EXPECT_EQ(Lines[0].Text, C.Line);
  EXPECT_EQ(Lines[0].Level, DEBUG_ERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Gate,
    ::testing::Values(
        GateCase{"Zero", 0, "CorvanePlatformSupport: run gate 0, hash policy SM3 (Setup created)"},
        GateCase{"Twelve", 12, "CorvanePlatformSupport: run gate 12, hash policy SM3 (Setup created)"},
        GateCase{"NoPcdProtocol", -1, "CorvanePlatformSupport: run gate unknown (Not Found), hash policy SM3 (Setup "
                                      "created)"},
        GateCase{"WideToken", -2, "CorvanePlatformSupport: run gate unknown (Bad Buffer Size), hash policy SM3 "
                                  "(Setup created)"}),
    [](const ::testing::TestParamInfo<GateCase> &I) { return std::string(I.param.Name); });

// The Setup is there before TpmPolicyProtocol, which Corvane's depex waits
// for: the order of the module's calls shows it.
TEST_F(SetupVariableTest, SetupIsSetBeforeTheTpmPolicyIsInstalled) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const std::vector<std::string> &Trace = mBoard->CallTrace();
  size_t Set = Trace.size(), Install = Trace.size();
  for (size_t I = 0; I < Trace.size(); ++I) {
    if (Trace[I] == "SetVariable" && Set == Trace.size()) Set = I;
    if (Trace[I] == "InstallProtocolInterface" && Install == Trace.size()) Install = I;
  }
  ASSERT_LT(Set, Trace.size());
  ASSERT_LT(Install, Trace.size());
  EXPECT_LT(Set, Install);
}

}  // namespace
}  // namespace pstest
