// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture of the tests against the real TPM: a libtpms engine behind the
// emulator's TCG2 protocol, and one object made by CreateTpm2NvObject on that
// platform. Everything goes through the driver's own object; the test-side
// helpers talk to the engine directly only to check what the object did.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Emulator/Platform.h"
#include "Emulator/Tcg2Device.h"
#include "Emulator/TpmEngine.h"
#include "Library/UefiLib.h"
#include "tpm/Tpm2NvObject.h"

namespace tpmtest {

class RealTpmTest : public ::testing::Test {
 protected:
  RealTpmTest() {
    UefiLibConstructor(Tcg2.Handle(), Board.SystemTable());
    Object = CreateTpm2NvObject();
    Board.ClearLog();
  }
  ~RealTpmTest() override {
    if (Object != nullptr) DestroyTpm2NvObject(Object);
    EXPECT_TRUE(Board.LiveAllocations().empty());
  }
  void SetUp() override { ASSERT_NE(Object, nullptr); }

  void Configure(uint32_t Index, uint32_t AuthHandle, uint16_t Size) {
    Object->SetNvIndex(Object, Index);
    Object->SetAuthHandle(Object, AuthHandle);
    Object->SetNvSize(Object, Size);
  }

  // The response code of the last command the object sent.
  uint32_t LastResponseCode() const {
    if (Tcg2.Traffic().empty()) return 0xFFFFFFFF;
    const std::vector<uint8_t> &R = Tcg2.Traffic().back().Response;
    if (R.size() < 10) return 0xFFFFFFFF;
    return uint32_t(R[6]) << 24 | uint32_t(R[7]) << 16 | uint32_t(R[8]) << 8 | R[9];
  }

  std::vector<std::string> LogTexts() const {
    std::vector<std::string> Out;
    for (const emu::LogLine &L : Board.Log()) Out.push_back(L.Text);
    return Out;
  }

  // Declaration order: the platform (which owns the device) goes before the TPM.
  emu::TpmEngine Tpm;
  emu::Platform Board;
  emu::Tcg2Device &Tcg2 = emu::Tcg2Device::Install(Board, Tpm);
  TPM2_NV_OBJECT *Object = nullptr;
};

}  // namespace tpmtest
