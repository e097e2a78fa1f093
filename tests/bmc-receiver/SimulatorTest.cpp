// SPDX-License-Identifier: BSD-2-Clause-Patent
// The plugin inside OpenIPMI's BMC simulator, driven as an operator would
// with ipmitool over RMCP+ on loopback: reports end in `sel list`, `sel get`
// and the event log; malformed requests are answered 0xC7 or 0xCC and leave
// nothing behind; a simulator told to refuse answers the refusal first.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "BmcSimulator.h"
#include "ReportBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Report(const std::string &Text) { return bmctest::Report(Text, 0x01, "7.85"); }

// `ipmitool raw 0x3c 0x01 ...`: its output (the completion shows as rsp=0x..).
std::string SendRaw(const bmc_sim::BmcSimulator &Bmc, const Bytes &Data, int *ExitCode) {
  std::string Arguments = "raw 0x3c 0x01";
  char Byte[6];
  for (uint8_t B : Data) {
    std::snprintf(Byte, sizeof Byte, " 0x%02x", B);
    Arguments += Byte;
  }
  return bmc_sim::RunOutput(Bmc.Ipmitool(Arguments), ExitCode);
}

class Simulator : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef BMC_RECEIVER_PLUGIN
    GTEST_SKIP() << "the plugin was not built (libopenipmi-dev missing)";
#else
    if (!bmc_sim::BmcSimulator::Installed()) GTEST_SKIP() << "ipmi_sim or ipmitool is not installed";
    mDir = bmc_sim::fs::temp_directory_path() /
           ("bmc-sim-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    mPlugin = BMC_RECEIVER_PLUGIN;
#endif
  }
  void TearDown() override {
    mBmc.Stop();
    if (!mDir.empty()) bmc_sim::fs::remove_all(mDir);
  }
  bmc_sim::BmcSimulator mBmc;
  bmc_sim::fs::path mDir;
  std::string mPlugin;
};

TEST_F(Simulator, ReportsEndInTheSelAndTheEventLogAndMalformedOnesInNeither) {
  ASSERT_EQ(mBmc.Start(mDir, mPlugin), "");
  int Code = -1;
  SendRaw(mBmc, Report("S2 ZC10R777 Mismatch"), &Code);
  EXPECT_EQ(Code, 0);
  SendRaw(mBmc, Report("GPT Verify Fail"), &Code);
  EXPECT_EQ(Code, 0);

  struct Bad {
    const char *Name;
    Bytes Data;
    const char *Answer;
  };
  Bytes Header = Report("GPT Verify Fail"), Length = Header, Text = Header, Short = Header;
  Short.pop_back();
  Header[1] = 0x09;
  Length[8] = 0x6C;
  std::fill(Text.begin() + 59, Text.begin() + 91, 'A');
  const Bad Cases[] = {
      {"106 bytes", Short, "rsp=0xc7"},
      {"two bytes", Bytes{0x01, 0x08}, "rsp=0xc7"},
      {"header", Header, "rsp=0xcc"},
      {"length field", Length, "rsp=0xcc"},
      {"text without NUL", Text, "rsp=0xcc"},
  };
  for (const Bad &B : Cases) {
    SCOPED_TRACE(B.Name);
    const std::string Output = SendRaw(mBmc, B.Data, &Code);
    EXPECT_NE(Code, 0);
    EXPECT_NE(Output.find(B.Answer), std::string::npos) << Output;
  }
  // Still serving after them.
  SendRaw(mBmc, Report("S7 DDD Added"), &Code);
  EXPECT_EQ(Code, 0);

  const std::vector<std::string> Sel = mBmc.SelList();
  ASSERT_EQ(Sel.size(), 3u);
  // OEM timestamped record c0, manufacturer 32473, then code, slot, kind,
  // vendor and the log entry's number.
  EXPECT_NE(Sel[0].find("OEM record c0 | 007ed9 | 050201010100"), std::string::npos) << Sel[0];
  EXPECT_NE(Sel[1].find("OEM record c0 | 007ed9 | 06ff00010200"), std::string::npos) << Sel[1];
  EXPECT_NE(Sel[2].find("OEM record c0 | 007ed9 | 050702010300"), std::string::npos) << Sel[2];
  const std::string Get = bmc_sim::RunOutput(mBmc.Ipmitool("sel get 1"));
  EXPECT_NE(Get.find("Manufactacturer ID    : 007ed9"), std::string::npos) << Get;
  EXPECT_NE(Get.find("OEM Defined           : 050201010100"), std::string::npos) << Get;

  const std::vector<std::string> Log = mBmc.EventLogLines();
  ASSERT_EQ(Log.size(), 3u);
  const char *Messages[] = {"slot 2: disk ZC10R777 replaced", "boot disk partition table (GPT) changed",
                            "slot 7: disk DDD added"};
  for (size_t I = 0; I < Log.size(); ++I) {
    const nlohmann::json J = nlohmann::json::parse(Log[I]);
    EXPECT_EQ(J["Id"], std::to_string(I + 1));
    EXPECT_EQ(J["Message"], Messages[I]);
    EXPECT_EQ(J["Oem"]["Corvane"]["TpmVersion"], "7.85");
  }
}

TEST_F(Simulator, ABadOptionStopsTheSimulatorAtStartAndSaysWhich) {
  const std::string Error = mBmc.Start(mDir, mPlugin, "colour=red");
  EXPECT_NE(Error.find("ended at start"), std::string::npos) << Error;
  EXPECT_NE(Error.find("unknown option colour"), std::string::npos) << Error;
}

TEST_F(Simulator, RefusesTheFirstAttemptsWhenToldTo) {
  ASSERT_EQ(mBmc.Start(mDir, mPlugin, "refuse=2"), "");
  int Code = -1;
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    const std::string Output = SendRaw(mBmc, Report("PK Verify Fail"), &Code);
    EXPECT_NE(Output.find("rsp=0xc0"), std::string::npos) << Output;
  }
  EXPECT_TRUE(mBmc.SelList().empty());
  SendRaw(mBmc, Report("PK Verify Fail"), &Code);
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(mBmc.SelList().size(), 1u);
  EXPECT_EQ(mBmc.EventLogLines().size(), 1u);
}

}  // namespace
