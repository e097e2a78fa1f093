// SPDX-License-Identifier: BSD-2-Clause-Patent
// PhRandomization called more than once in one image: the request length is
// decided once TpmPolicyProtocol names one, and kept; a value naming none is
// not kept.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Emulator/OemPlatform.h"
#include "Emulator/Platform.h"
#include "Emulator/Tcg2Device.h"
#include "Emulator/TpmEngine.h"
#include "Library/UefiLib.h"
#include "run/PhRandomization.h"

namespace {

class RequestLengthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mBoard->RunAs("Corvane", [&] { UefiLibConstructor(mBoard->ImageHandle("Corvane"), mBoard->SystemTable()); });
    mTcg2 = &emu::Tcg2Device::Install(*mBoard, mTpm);
    mPolicy = &mBoard->Own(std::make_unique<emu::TpmPolicy>(*mBoard, 0, 1));
    mPhAuthRequestLength = PH_AUTH_REQUEST_LENGTH_UNKNOWN;  // as at load
  }
  void TearDown() override { EXPECT_TRUE(mBoard->LiveAllocations().empty()); }

  // One PhRandomization with byte 6 set to DigestSize; the bytesRequested of
  // its TPM2_GetRandom commands.
  std::vector<unsigned> Randomize(uint8_t DigestSize) {
    mPolicy->Record().PhAuthDigestSize = DigestSize;
    mTcg2->ClearTraffic();
    mBoard->RunAs("Corvane", [&] {
      TPM2_NV_OBJECT *Object = CreateTpm2NvObject();
      ASSERT_NE(Object, nullptr);
      PhRandomization(Object);
      DestroyTpm2NvObject(Object);
    });
    std::vector<unsigned> Counts;
    for (const emu::TpmExchange &E : mTcg2->Traffic()) {
      if (E.Command.size() == 12 && E.Command[9] == 0x7B) Counts.push_back(E.Command[10] << 8 | E.Command[11]);
    }
    return Counts;
  }

  emu::TpmEngine mTpm;
  std::unique_ptr<emu::Platform> mBoard = std::make_unique<emu::Platform>();
  emu::Tcg2Device *mTcg2 = nullptr;
  emu::TpmPolicy *mPolicy = nullptr;
};

TEST_F(RequestLengthTest, FirstNamedLengthIsKept) {
  EXPECT_EQ(Randomize(2), std::vector<unsigned>{32});
  EXPECT_EQ(mPhAuthRequestLength, 32);
  EXPECT_EQ(Randomize(1), std::vector<unsigned>{32});
}

TEST_F(RequestLengthTest, UnnamedLengthIsAskedAgainNextTime) {
  // 0xFFFF is refused before the TPM is asked; 16 bytes are asked instead.
  EXPECT_EQ(Randomize(0), std::vector<unsigned>{16});
  EXPECT_EQ(mPhAuthRequestLength, PH_AUTH_REQUEST_LENGTH_UNKNOWN);
  EXPECT_EQ(Randomize(1), std::vector<unsigned>{20});
  EXPECT_EQ(Randomize(2), std::vector<unsigned>{20});
}

}  // namespace
