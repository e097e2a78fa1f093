// SPDX-License-Identifier: BSD-2-Clause-Patent
// GetVariable's size-probe contract, and SetVariable / GetNextVariableName.
#include <gtest/gtest.h>

#include "Emulator/Platform.h"
#include "TestGuids.h"

namespace {

constexpr UINT32 kAttrs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Each test gets its own platform holding one variable, Setup under the alpha GUID, with 60 bytes
// of data.
class Variables : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cast keeps the low byte, so entry 37 (259) is stored as 3. Entry 0 is 0, which differs
    // from the 0xEE fill the tests look for in Buffer[0].
    for (int I = 0; I < 60; ++I) Data.push_back(static_cast<uint8_t>(I * 7));
    P.SetVariable(u"Setup", gEmuTestAlphaGuid, kAttrs, Data);
  }
  emu::Platform P;
  // Must stay declared after P: members are initialised in declaration order, and this initialiser
  // calls into P.
  EFI_RUNTIME_SERVICES *Rt = P.SystemTable()->RuntimeServices;
  std::vector<uint8_t> Data;
};

TEST_F(Variables, SizeProbeContract) {
  struct Case {
    const char *Name;
    UINTN Size;
    bool WithBuffer;
    EFI_STATUS Status;
    // Size is both input and output: whatever the caller passes in, 60 is expected back, so 10
    // grows to 60 and 100 shrinks to 60.
    UINTN SizeAfter;
  } Cases[] = {
      {"probe with no buffer", 0, false, EFI_BUFFER_TOO_SMALL, 60},
      {"too small", 10, true, EFI_BUFFER_TOO_SMALL, 60},
      {"too small, no buffer", 10, false, EFI_BUFFER_TOO_SMALL, 60},
      {"one short", 59, true, EFI_BUFFER_TOO_SMALL, 60},
      {"exact", 60, true, EFI_SUCCESS, 60},
      {"larger", 100, true, EFI_SUCCESS, 60},
      {"large enough but no buffer", 60, false, EFI_INVALID_PARAMETER, 60},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    // 128 bytes exceed the largest size claimed below (100), and the fill makes any stray write
    // visible.
    std::vector<uint8_t> Buffer(128, 0xEE);
    UINTN Size = C.Size;
    UINT32 Attributes = 0;
    EFI_STATUS Status = Rt->GetVariable(const_cast<CHAR16 *>(u"Setup"), &gEmuTestAlphaGuid, &Attributes, &Size,
                                        C.WithBuffer ? Buffer.data() : nullptr);
    EXPECT_EQ(Status, C.Status);
    EXPECT_EQ(Size, C.SizeAfter);
    if (Status == EFI_SUCCESS) {
      EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Buffer.begin()));
      // Index 60 is the first byte past the data; with a claimed size of 100 it shows that only 60
      // bytes were copied.
      EXPECT_EQ(Buffer[60], 0xEE);
    } else {
      EXPECT_EQ(Buffer[0], 0xEE);  // nothing written
    }
    // Attributes are expected even when the buffer is too small, so a size probe also learns them.
    if (Status != EFI_INVALID_PARAMETER) EXPECT_EQ(Attributes, kAttrs);
  }
}

TEST_F(Variables, NotFoundAndNullArguments) {
  UINTN Size = 64;
  uint8_t Buffer[64];
  auto *Name = const_cast<CHAR16 *>(u"Setup");
  // A proper prefix of the stored name must not match.
  EXPECT_EQ(Rt->GetVariable(const_cast<CHAR16 *>(u"Setu"), &gEmuTestAlphaGuid, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Rt->GetVariable(Name, &gEmuTestBetaGuid, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Rt->GetVariable(nullptr, &gEmuTestAlphaGuid, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetVariable(Name, nullptr, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetVariable(Name, &gEmuTestAlphaGuid, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);
  // The calls above received Size by pointer; restoring 64 keeps this one independent of what they
  // left there.
  Size = 64;
  EXPECT_EQ(Rt->GetVariable(Name, &gEmuTestAlphaGuid, nullptr, &Size, Buffer), EFI_SUCCESS);  // no attributes asked
}

TEST_F(Variables, SetAndEnumerate) {
  auto *Name = const_cast<CHAR16 *>(u"Boot0001");
  uint8_t Value[3] = {1, 2, 3};
  // Runtime access without boot service access is refused.
  EXPECT_EQ(Rt->SetVariable(Name, &gEmuTestBetaGuid, EFI_VARIABLE_RUNTIME_ACCESS, 3, Value), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Rt->SetVariable(Name, &gEmuTestBetaGuid, kAttrs, 3, Value), EFI_SUCCESS);
  ASSERT_EQ(Rt->SetVariable(Name, &gEmuTestBetaGuid, kAttrs | 0x40, 3, Value), EFI_SUCCESS);  // append
  std::vector<uint8_t> Stored;
  ASSERT_TRUE(P.GetVariableData(u"Boot0001", gEmuTestBetaGuid, &Stored));
  EXPECT_EQ(Stored, (std::vector<uint8_t>{1, 2, 3, 1, 2, 3}));

  std::vector<std::u16string> Seen;
  // An empty name starts the enumeration; after that, Buffer and Guid carry the previous result
  // into the next call and must not be changed between calls.
  CHAR16 Buffer[32] = {0};
  EFI_GUID Guid{};
  for (;;) {
    // Reset on each pass because the call may overwrite it; the unit is bytes (64), not
    // characters.
    UINTN Size = sizeof Buffer;
    EFI_STATUS Status = Rt->GetNextVariableName(&Size, Buffer, &Guid);
    if (Status == EFI_NOT_FOUND) break;
    ASSERT_EQ(Status, EFI_SUCCESS);
    Seen.push_back(Buffer);
  }
  // Setup from the fixture plus Boot0001: the append extended the existing variable and added no
  // second entry.
  EXPECT_EQ(Seen.size(), 2u);

  ASSERT_EQ(Rt->SetVariable(Name, &gEmuTestBetaGuid, kAttrs, 0, nullptr), EFI_SUCCESS);  // delete
  EXPECT_FALSE(P.GetVariableData(u"Boot0001", gEmuTestBetaGuid, nullptr));
  EXPECT_EQ(Rt->SetVariable(Name, &gEmuTestBetaGuid, kAttrs, 0, nullptr), EFI_NOT_FOUND);
}

}  // namespace
