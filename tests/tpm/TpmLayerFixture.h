// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture of the command-layer tests that run against the TCG2 stand-in:
// an emulated platform (boot services, pool accounting, the debug log) with
// the stand-in installed under the TCG2 GUID, and one object made by
// CreateTpm2NvObject. Teardown destroys the object and checks that no pool
// block is left and no free went wrong.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Emulator/Platform.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "Tcg2StandIn.h"
#include "tpm/Tpm2NvObject.h"

namespace tpmtest {

struct Line {
  UINTN Level;
  std::string Text;
  bool operator==(const Line &Other) const { return Level == Other.Level && Text == Other.Text; }
};
inline std::ostream &operator<<(std::ostream &Out, const Line &L) {
  return Out << "{0x" << std::hex << L.Level << std::dec << ", \"" << L.Text << "\"}";
}
inline Line Info(std::string Text) { return {DEBUG_INFO, std::move(Text)}; }
inline Line Error(std::string Text) { return {DEBUG_ERROR, std::move(Text)}; }

// "80 02 00 ..." as bytes.
inline Bytes Hex(const std::string &Text) {
  Bytes Out;
  std::istringstream In(Text);
  std::string Byte;
  while (In >> Byte) Out.push_back(uint8_t(std::stoul(Byte, nullptr, 16)));
  return Out;
}

inline Bytes Concat(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The run's settings of its first object.
constexpr uint32_t kReferenceIndex = 0x01800107;
constexpr uint32_t kPlatformHandle = 0x4000000C;

class StandInTest : public ::testing::Test {
 protected:
  StandInTest() {
    Board.InstallProtocol(&Tcg2Handle, gEfiTrEEProtocolGuid, Tcg2.Protocol());
    UefiLibConstructor(Tcg2Handle, Board.SystemTable());
    Object = CreateTpm2NvObject();
    Board.ClearLog();
  }
  ~StandInTest() override {
    if (Object != nullptr) DestroyTpm2NvObject(Object);
    EXPECT_TRUE(Board.LiveAllocations().empty()) << Board.LiveAllocations().size() << " pool blocks left";
    EXPECT_TRUE(Board.PoolErrors().empty());
  }
  void SetUp() override { ASSERT_NE(Object, nullptr); }

  // NV index, auth handle and size, set through the object's own table.
  void Configure(uint32_t Index, uint32_t AuthHandle, uint16_t Size) {
    ASSERT_EQ(Object->SetNvIndex(Object, Index), EFI_SUCCESS);
    ASSERT_EQ(Object->SetAuthHandle(Object, AuthHandle), EFI_SUCCESS);
    ASSERT_EQ(Object->SetNvSize(Object, Size), EFI_SUCCESS);
  }

  std::vector<Line> Lines() const {
    std::vector<Line> Out;
    for (const emu::LogLine &L : Board.Log()) Out.push_back({L.Level, L.Text});
    return Out;
  }

  // The only command sent since the last reset of the record.
  const Tcg2StandIn::Submission &OnlySubmission() const {
    EXPECT_EQ(Tcg2.Submissions.size(), 1u);
    static const Tcg2StandIn::Submission None{};
    return Tcg2.Submissions.empty() ? None : Tcg2.Submissions.back();
  }

  emu::Platform Board;
  Tcg2StandIn Tcg2;
  EFI_HANDLE Tcg2Handle = nullptr;
  TPM2_NV_OBJECT *Object = nullptr;
};

}  // namespace tpmtest
