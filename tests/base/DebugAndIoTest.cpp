// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug print through the platform's debug-print service, the assertion
// report, and the port and RDRAND hooks of the host flavour.
#include <gtest/gtest.h>

#include <string>

#include "Library/DebugLib.h"
#include "Library/IoLib.h"
#include "Library/RngLib.h"
#include "TestHooks.h"

namespace {

using basetest::Hooks;

class DebugOutput : public ::testing::Test {
 protected:
  void SetUp() override { basetest::ResetHooks(); }
};

TEST_F(DebugOutput, LevelMaskAndText) {
  DEBUG((DEBUG_INFO, "DiskCount=%d, Size=%d\n", 2, 54));
  DEBUG((DEBUG_ERROR, "Tpm2PcrWrite %r\n", EFI_DEVICE_ERROR));
  DEBUG((DEBUG_VERBOSE, "not shown %d\n", 1));
  DEBUG((DEBUG_INFO | DEBUG_ERROR, "both\n"));
  ASSERT_EQ(Hooks().DebugWrites.size(), 3u);
  EXPECT_EQ(Hooks().DebugWrites[0].Level, DEBUG_INFO);
  EXPECT_EQ(Hooks().DebugWrites[0].Text, "DiskCount=2, Size=54\n");
  EXPECT_EQ(Hooks().DebugWrites[1].Level, DEBUG_ERROR);
  EXPECT_EQ(Hooks().DebugWrites[1].Text, "Tpm2PcrWrite Device Error\n");
  EXPECT_EQ(Hooks().DebugWrites[2].Level, DEBUG_INFO | DEBUG_ERROR);
}

TEST_F(DebugOutput, LongMessageIsCutToTheDebugBuffer) {
  std::string Long(400, 'x');
  DEBUG((DEBUG_INFO, "%a", Long.c_str()));
  ASSERT_EQ(Hooks().DebugWrites.size(), 1u);
  EXPECT_EQ(Hooks().DebugWrites[0].Text, std::string(MAX_DEBUG_MESSAGE_LENGTH - 1, 'x'));
}

// The report is logged at error level and execution goes on.
TEST_F(DebugOutput, AssertionsReportAndContinue) {
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  ASSERT_EFI_ERROR(Status);
  const int AssertLine = __LINE__ - 1;
  ASSERT(1 + 1 == 2);
  DebugAssert("Driver.cpp", 77, "Pointer != NULL");
  ASSERT_EQ(Hooks().DebugWrites.size(), 3u);
  EXPECT_EQ(Hooks().DebugWrites[0].Text, "\nASSERT_EFI_ERROR (Status = Out of Resources)\n");
  EXPECT_EQ(Hooks().DebugWrites[1].Text,
            "ASSERT " + std::string(__FILE__) + "(" + std::to_string(AssertLine) + "): !EFI_ERROR (Status)\n");
  EXPECT_EQ(Hooks().DebugWrites[2].Text, "ASSERT Driver.cpp(77): Pointer != NULL\n");
  for (const auto &Write : Hooks().DebugWrites) {
    EXPECT_EQ(Write.Level, DEBUG_ERROR);
  }
}

TEST_F(DebugOutput, PortReadsAndWritesAndRandomNumbers) {
  EXPECT_EQ(IoWrite8(0x72, 0x40), 0x40);
  IoWrite8(0x73, 0x9C);
  EXPECT_EQ(Hooks().PortWrites, (std::vector<std::pair<uint16_t, uint8_t>>{{0x72, 0x40}, {0x73, 0x9C}}));
  Hooks().PortValues = {0x5A};
  EXPECT_EQ(IoRead8(0xCA3), 0x5A);
  EXPECT_EQ(Hooks().PortReads, (std::vector<uint16_t>{0xCA3}));

  Hooks().RandomValues = {0xCAFEF00D};
  UINT32 Value = 0;
  EXPECT_TRUE(GetRandomNumber32(&Value));
  EXPECT_EQ(Value, 0xCAFEF00Du);
  EXPECT_FALSE(GetRandomNumber32(&Value));
}

}  // namespace
