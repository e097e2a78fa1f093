// SPDX-License-Identifier: BSD-2-Clause-Patent
// The receiver apart from the simulator: refusals while told to, nothing
// stored for a malformed request, one log line and one SEL record per
// report with matching numbers, numbering that goes on across restarts, and
// the option string.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ReceiverOptions.h"
#include "ReportBytes.h"
#include "ReportReceiver.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A well-formed report with this text (header, length, CommonInfo).
Bytes Report(const std::string &Text) { return bmctest::Report(Text, 0x03, "2.0"); }

std::vector<std::string> Lines(const fs::path &Path) {
  std::vector<std::string> Out;
  std::ifstream In(Path);
  std::string Line;
  while (std::getline(In, Line)) Out.push_back(Line);
  return Out;
}

class Receiver : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("bmc-receiver-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mDir);
    fs::create_directories(mDir);
  }
  void TearDown() override { fs::remove_all(mDir); }

  bmcreceiver::ReceiverOptions Options(const std::string &Extra = "") {
    bmcreceiver::ReceiverOptions O;
    std::string Error;
    EXPECT_TRUE(bmcreceiver::ParseReceiverOptions(("log=" + Log().string() + " " + Extra).c_str(), &O, &Error)) << Error;
    return O;
  }
  fs::path Log() const { return mDir / "events.jsonl"; }
  fs::path mDir;
};

TEST_F(Receiver, RefusesTheFirstNThenTakesEachReportOnce) {
  bmcreceiver::ReportReceiver R(Options("refuse=2 refuse-code=0xC3"));
  const Bytes Good = Report("S3 SAS-B0005 Mismatch");
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    const bmcreceiver::ReceiveOutcome Out = R.Receive(Good.data(), Good.size(), 0);
    EXPECT_EQ(Out.Completion, 0xC3);
    EXPECT_FALSE(Out.Store);
  }
  EXPECT_FALSE(fs::exists(Log()));
  const bmcreceiver::ReceiveOutcome Out = R.Receive(Good.data(), Good.size(), 0);
  EXPECT_EQ(Out.Completion, 0x00);
  ASSERT_TRUE(Out.Store);
  EXPECT_EQ(Out.Event[7], 5);
  EXPECT_EQ(Out.Event[8], 3);
  EXPECT_EQ(Out.Event[9], 1);
  EXPECT_EQ(Out.Event[11], 1) << "the SEL record carries the log entry's number";
  ASSERT_EQ(Lines(Log()).size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(Lines(Log())[0])["Id"], "1");
  EXPECT_EQ(R.Taken(), 1u);
}

TEST_F(Receiver, StoresNothingForAMalformedRequestAndKeepsGoing) {
  bmcreceiver::ReportReceiver R(Options());
  Bytes BadHeader = Report("GPT Verify Fail");
  const Bytes *BadHeaderP = &BadHeader;
  BadHeader[3] = 0x02;
  const Bytes Short(50, 0x01);
  for (const Bytes *Bad : {BadHeaderP, static_cast<const Bytes *>(&Short)}) {
    const bmcreceiver::ReceiveOutcome Out = R.Receive(Bad->data(), Bad->size(), 0);
    EXPECT_EQ(Out.Completion, Bad == &Short ? 0xC7 : 0xCC);
    EXPECT_FALSE(Out.Store);
  }
  EXPECT_EQ(R.Receive(nullptr, 0, 0).Completion, 0xC7);
  EXPECT_FALSE(fs::exists(Log()));
  const Bytes Good = Report("GPT Verify Fail");
  EXPECT_TRUE(R.Receive(Good.data(), Good.size(), 0).Store);
  EXPECT_EQ(Lines(Log()).size(), 1u);
}

TEST_F(Receiver, NumbersGoOnFromTheLogAndALogThatCannotBeWrittenRefuses) {
  const Bytes Good = Report("PK Verify Fail");
  {
    bmcreceiver::ReportReceiver First(Options());
    First.Receive(Good.data(), Good.size(), 0);
    First.Receive(Good.data(), Good.size(), 0);
  }
  bmcreceiver::ReportReceiver Restarted(Options());
  const bmcreceiver::ReceiveOutcome Out = Restarted.Receive(Good.data(), Good.size(), 0);
  EXPECT_EQ(Out.Event[11], 3);
  const std::vector<std::string> All = Lines(Log());
  ASSERT_EQ(All.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(All[2])["Id"], "3");

  bmcreceiver::ReceiverOptions Unwritable;
  std::string Error;
  ASSERT_TRUE(bmcreceiver::ParseReceiverOptions(("log=" + (mDir / "no-such-dir" / "log").string()).c_str(),
                                                &Unwritable, &Error));
  bmcreceiver::ReportReceiver Broken(Unwritable);
  const bmcreceiver::ReceiveOutcome Refused = Broken.Receive(Good.data(), Good.size(), 0);
  EXPECT_EQ(Refused.Completion, 0xFF);
  EXPECT_FALSE(Refused.Store) << "no SEL record without its log line";
}

TEST(ReceiverOptions, ParsesWhatLoadlibGivesAndRefusesTheRest) {
  bmcreceiver::ReceiverOptions O;
  std::string Error;
  ASSERT_TRUE(bmcreceiver::ParseReceiverOptions(nullptr, &O, &Error));
  EXPECT_EQ(O.Refusals, 0u);
  EXPECT_EQ(O.ManufacturerId, 32473u);
  EXPECT_TRUE(O.LogPath.empty());
  ASSERT_TRUE(bmcreceiver::ParseReceiverOptions("  log=/var/log/x.jsonl refuse=4 refuse-code=0xc0 manufacturer=0x1234 ",
                                                &O, &Error));
  EXPECT_EQ(O.LogPath, "/var/log/x.jsonl");
  EXPECT_EQ(O.Refusals, 4u);
  EXPECT_EQ(O.RefuseCode, 0xC0);
  EXPECT_EQ(O.ManufacturerId, 0x1234u);
  for (const char *Bad : {"refuse", "refuse=-1", "refuse=x", "refuse-code=0", "refuse-code=256",
                          "manufacturer=0x1000000", "log=", "colour=red", "refuse=1 refuse=2"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(bmcreceiver::ParseReceiverOptions(Bad, &O, &Error));
    EXPECT_FALSE(Error.empty());
  }
}

}  // namespace
