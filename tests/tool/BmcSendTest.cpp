// SPDX-License-Identifier: BSD-2-Clause-Patent
// emuboot sending reports over IPMI LAN to OpenIPMI's simulator with the
// report receiver, on loopback ports the simulator harness picks: the
// example server with a changed db and a swapped disk lands in the SEL as
// stock ipmitool reads it, once each; refusals are tried again up to five
// attempts and a report never stored fails the command; captured reports
// go out from a file of hex lines; wrong credentials and bad options are
// said, never the password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "../bmc-receiver/ReportBytes.h"
#include "BmcSimulator.h"
#include "RunCommand.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The simulator harness's user (BmcSimulator.h).
constexpr const char *kPassword = "bmc-test";

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

class BmcSend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifndef BMC_RECEIVER_PLUGIN
    return;  // every case skips
#endif
    sDir = fs::temp_directory_path() / ("emuboot-bmc-" + std::to_string(getpid()));
    fs::remove_all(sDir);
    fs::create_directories(sDir);
    std::string Out;
    sProvisioned = tooltest::RunCommand(std::string(EMUBOOT) + " provision " + SOURCE_DIR +
                                            "/examples/sas-server.json --state " + (sDir / "golden.bin").string() +
                                            " --work " + (sDir / "inputs").string(),
                                        &Out) == 0;
    std::ofstream(sDir / "password") << kPassword << "\n";
  }
  static void TearDownTestSuite() {
    if (!sDir.empty()) fs::remove_all(sDir);
  }

  void SetUp() override {
#ifndef BMC_RECEIVER_PLUGIN
    GTEST_SKIP() << "the plugin was not built (libopenipmi-dev missing)";
#else
    if (!bmc_sim::BmcSimulator::Installed()) GTEST_SKIP() << "ipmi_sim or ipmitool is not installed";
    ASSERT_TRUE(sProvisioned);
    mDir = sDir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
#endif
  }
  void TearDown() override { mBmc.Stop(); }

  std::string Start(const std::string &Options = "") {
#ifdef BMC_RECEIVER_PLUGIN
    return mBmc.Start(mDir / "bmc", BMC_RECEIVER_PLUGIN, Options);
#else
    return "no plugin " + Options;  // SetUp skips every case first
#endif
  }
  std::string Target() const { return "127.0.0.1:" + std::to_string(mBmc.LanPort()); }
  std::string Credentials() const { return " --bmc-user admin --bmc-password-file " + (sDir / "password").string(); }

  // The example server with db changed and the slot-2 disk swapped, booted
  // from the provisioned state with these extra arguments.
  int BootChanged(const std::string &Arguments, std::string *Out) {
    fs::copy_file(sDir / "golden.bin", mDir / "tpm.bin", fs::copy_options::overwrite_existing);
    return tooltest::RunCommand(std::string(EMUBOOT) + " boot " + SOURCE_DIR +
                                    "/examples/sas-server-disk-swapped-db-changed.json --state " +
                                    (mDir / "tpm.bin").string() + " --work " + (sDir / "inputs").string() + " " +
                                    Arguments,
                                Out);
  }
  int Send(const std::string &Arguments, std::string *Out) {
    return tooltest::RunCommand(std::string(EMUBOOT) + " send " + Arguments, Out);
  }

  static inline fs::path sDir;
  static inline bool sProvisioned = false;
  fs::path mDir;
  bmc_sim::BmcSimulator mBmc;
};

TEST_F(BmcSend, TheExampleRunsReportsLandInTheSelOnceEachAsIpmitoolReadsThem) {
  // Each send is its own report here, not a repeat the receiver merges.
  ASSERT_EQ(Start("group-gap=0"), "");
  std::string Out;
  ASSERT_EQ(BootChanged("--bmc " + Target() + Credentials(), &Out), 0) << Out;
  EXPECT_TRUE(Contains(Out, "-- Sent to the BMC at " + Target() + " over IPMI LAN (user admin, cipher suite 3): 2 report(s)"))
      << Out;
  EXPECT_TRUE(Contains(Out, "#1 \"DB Verify Fail\"\n      attempt 1: completion 0x00 (stored)")) << Out;
  EXPECT_TRUE(Contains(Out, "#2 \"S2 ZC10R777 Mismatch\"\n      attempt 1: completion 0x00 (stored)")) << Out;
  EXPECT_TRUE(Contains(Out, "2 of 2 report(s) stored")) << Out;
  EXPECT_FALSE(Contains(Out, kPassword));
  const std::vector<std::string> Sel = mBmc.SelList();
  ASSERT_EQ(Sel.size(), 2u) << Out;
  EXPECT_TRUE(Contains(Sel[0], "| Version Change #0x04 | Firmware or software change detected, BIOS/EFI change | Asserted"))
      << Sel[0];
  EXPECT_TRUE(Contains(Sel[1], "| Version Change #0x08 | Hardware change detected | Asserted")) << Sel[1];
  const std::vector<std::string> Log = mBmc.EventLogLines();
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Json::parse(Log[1])["Message"], "slot 2: disk ZC10R777 replaced");

  // --json: the sends are part of the boot's one document.
  Out.clear();
  ASSERT_EQ(BootChanged("--json --bmc " + Target() + Credentials() + " 2>/dev/null", &Out), 0) << Out;
  const Json Document = Json::parse(Out.substr(0, Out.find('\n')));
  EXPECT_EQ(Document["bmc_sends"]["stored"], 2);
  EXPECT_EQ(Document["bmc_sends"]["reports"][0]["hex"], Document["bmc_requests"][0]["hex"]);
  EXPECT_EQ(mBmc.SelList().size(), 4u);
}

// The whole way: emulated server, IPMI LAN, the receiver's log, the Redfish
// service, stock redfishtool.
TEST_F(BmcSend, TheRunsReportsAreReadBackThroughTheRedfishServiceWithRedfishtool) {
#ifndef CORVANE_REDFISH
  GTEST_SKIP() << "corvane-redfish was not built (libcpp-httplib-dev missing)";
#else
  std::string Out;
  if (tooltest::RunCommand("command -v redfishtool", &Out) != 0) GTEST_SKIP() << "redfishtool is not installed";
  ASSERT_EQ(Start(), "");
  ASSERT_EQ(BootChanged("--bmc " + Target() + Credentials(), &Out), 0) << Out;
  const int Port = bmc_sim::FreePort(SOCK_STREAM);
  const fs::path Served = mDir / "redfish.out";
  pid_t Pid = -1;
  std::vector<std::string> Words = {CORVANE_REDFISH, "--listen", "127.0.0.1:" + std::to_string(Port), "--log",
                                    mBmc.EventLog().string(), "--registry-dir",
                                    std::string(SOURCE_DIR) + "/bmc-receiver/registry"};
  std::vector<char *> Argv;
  for (std::string &W : Words) Argv.push_back(W.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, Served.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(posix_spawn(&Pid, CORVANE_REDFISH, &Actions, nullptr, Argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&Actions);
  for (int Try = 0; Try < 100 && !Contains(bmc_sim::BmcSimulator::ReadFile(Served), "serving"); ++Try)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Out.clear();
  const int Listed = tooltest::RunCommand("redfishtool -r 127.0.0.1:" + std::to_string(Port) +
                                              " -S Never -A None Managers -I bmc Logs -i EventLog -E 2>/dev/null",
                                          &Out);
  kill(Pid, SIGTERM);
  int Status = -1;
  waitpid(Pid, &Status, 0);
  ASSERT_EQ(Listed, 0) << Out;
  const Json Entries = Json::parse(Out, nullptr, false);
  ASSERT_FALSE(Entries.is_discarded()) << Out;
  ASSERT_EQ(Entries["Members"].size(), 2u) << Out;
  EXPECT_EQ(Entries["Members"][0]["Message"], "Secure Boot signature database (db) changed");
  EXPECT_EQ(Entries["Members"][1]["Message"], "slot 2: disk ZC10R777 replaced");
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
#endif
}

TEST_F(BmcSend, ARefusedReportIsSentAgainUpToFiveAttemptsAndOneNeverStoredFailsTheCommand) {
  const struct {
    int Refusals;
    int Exit;
    const char *FirstReport;  // its attempts as printed
    size_t SelRecords;
  } Cases[] = {
      {2, 0,
       "      attempt 1: completion 0xC0 (node busy), not stored\n      attempt 2: completion 0xC0 (node busy), not "
       "stored\n      attempt 3: completion 0x00 (stored)\n   #2",
       2},
      {5, 1,
       "      attempt 5: completion 0xC0 (node busy), not stored\n   #2 \"S2 ZC10R777 Mismatch\"\n      attempt 1: "
       "completion 0x00 (stored)\n   FAILED: 1 of 2 report(s) NOT stored by the BMC",
       1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Refusals);
    ASSERT_EQ(Start("refuse=" + std::to_string(C.Refusals)), "");
    std::string Out;
    EXPECT_EQ(BootChanged("--bmc " + Target() + Credentials(), &Out), C.Exit) << Out;
    EXPECT_TRUE(Contains(Out, C.FirstReport)) << Out;
    EXPECT_EQ(Contains(Out, "emuboot: 1 of 2 report(s) not stored by the BMC at " + Target()), C.Exit == 1) << Out;
    // Nothing stored twice: an answered request is never sent again.
    EXPECT_EQ(mBmc.SelList().size(), C.SelRecords);
    EXPECT_EQ(mBmc.EventLogLines().size(), C.SelRecords);
  }
}

TEST_F(BmcSend, AReportTheEmulatedBmcRefusedAndTookAgainGoesOutOnce) {
  // The example with its emulated BMC failing the first three sends: the
  // firmware's fourth attempt of the first report is taken.
  fs::create_directories(mDir);
  fs::copy(fs::path(SOURCE_DIR) / "examples", mDir / "examples");
  std::ofstream(mDir / "examples" / "refusing-bmc.json")
      << R"({"extends": "sas-server-disk-swapped-db-changed.json", "name": "refusing BMC",)"
      << R"( "changes": [{"op": "add", "path": "/bmc", "value": {"fail_first_sends": 3}}]})";
  ASSERT_EQ(Start(), "");
  fs::copy_file(sDir / "golden.bin", mDir / "tpm.bin", fs::copy_options::overwrite_existing);
  std::string Out;
  ASSERT_EQ(tooltest::RunCommand(std::string(EMUBOOT) + " boot " + (mDir / "examples" / "refusing-bmc.json").string() +
                                     " --state " + (mDir / "tpm.bin").string() + " --work " + (sDir / "inputs").string() +
                                     " --json --bmc " + Target() + Credentials() + " 2>/dev/null",
                                 &Out),
            0)
      << Out;
  const Json Document = Json::parse(Out.substr(0, Out.find('\n')));
  EXPECT_EQ(Document["bmc_requests"].size(), 5u);  // four attempts of the first report, one of the second
  EXPECT_EQ(Document["bmc_sends"]["reports"].size(), 2u);
  EXPECT_EQ(mBmc.SelList().size(), 2u);
}

TEST_F(BmcSend, AnAnswerSlowerThanTheLibrarysRetransmissionWaitIsNotStoredTwice) {
  // 200 distinct reports; the BMC stalls for a second while one of them is
  // on its way. A library that sent that request again after its own
  // retransmission wait would have it stored once per copy.
  constexpr int kReports = 200;
  fs::create_directories(mDir);
  {
    std::ofstream Out(mDir / "reports.txt");
    for (int N = 0; N < kReports; ++N) {
      for (uint8_t Byte : bmctest::Report("S1 SER" + std::to_string(N) + " Added", 0x01, "7.85")) {
        char Hex[3];
        std::snprintf(Hex, sizeof Hex, "%02x", Byte);
        Out << Hex;
      }
      Out << "\n";
    }
  }
  ASSERT_EQ(Start(), "");
  std::thread Stall([Pid = mBmc.Pid()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    kill(Pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    kill(Pid, SIGCONT);
  });
  std::string Out;
  const int Exit = Send("--bmc " + Target() + Credentials() + " --file " + (mDir / "reports.txt").string(), &Out);
  Stall.join();
  EXPECT_EQ(Exit, 0) << Out;
  EXPECT_TRUE(Contains(Out, std::to_string(kReports) + " of " + std::to_string(kReports) + " report(s) stored")) << Out;
  EXPECT_EQ(mBmc.EventLogLines().size(), size_t(kReports));
}

TEST_F(BmcSend, CapturedReportsGoOutFromAFileOfHexLinesAndFromTheCommandLine) {
  // Each send is its own report here, not a repeat the receiver merges.
  ASSERT_EQ(Start("group-gap=0"), "");
  std::string Out;
  ASSERT_EQ(BootChanged("--json 2>/dev/null", &Out), 0) << Out;
  const Json Document = Json::parse(Out.substr(0, Out.find('\n')));
  const std::string First = Document["bmc_requests"][0]["hex"], Second = Document["bmc_requests"][1]["hex"];
  // Far longer than the 64 words ipmitool exec takes from a line.
  // A comment, a blank line, a CRLF line.
  std::ofstream(mDir / "reports.txt") << "# captured\n" << First << "\r\n\n  " << Second << "\n";
  Out.clear();
  ASSERT_EQ(Send("--bmc " + Target() + Credentials() + " --file " + (mDir / "reports.txt").string(), &Out), 0) << Out;
  EXPECT_TRUE(Contains(Out, "#2 \"S2 ZC10R777 Mismatch\"\n      attempt 1: completion 0x00 (stored)")) << Out;
  EXPECT_EQ(mBmc.SelList().size(), 2u);
  // The password from the environment, the bytes as words.
  std::string Words;
  for (size_t I = 0; I < First.size(); I += 2) Words += First.substr(I, 2) + " ";
  Out.clear();
  EXPECT_EQ(Send("--bmc " + Target() + " --bmc-user admin " + Words + " --json", &Out), 2) << "no password: " << Out;
  Out.clear();
  ASSERT_EQ(tooltest::RunCommand(std::string("IPMI_PASSWORD=") + kPassword + " " + EMUBOOT + " send --bmc " + Target() +
                                     " --bmc-user admin --json " + Words,
                                 &Out),
            0)
      << Out;
  EXPECT_EQ(Json::parse(Out)["reports"][0]["attempts"][0]["completion"], "0x00");
  EXPECT_FALSE(Contains(Out, kPassword));
  // A malformed capture: the BMC answers 0xC7 on every attempt, never stores it.
  Out.clear();
  EXPECT_EQ(Send("--bmc " + Target() + Credentials() + " " + First.substr(2), &Out), 1) << Out;
  EXPECT_TRUE(Contains(Out, "attempt 5: completion 0xC7 (request data length invalid), not stored")) << Out;
  EXPECT_EQ(mBmc.SelList().size(), 3u);
}

TEST_F(BmcSend, WrongCredentialsAndBadOptionsAreSaidAndThePasswordNeverShown) {
  ASSERT_EQ(Start(), "");
  std::ofstream(mDir / "wrong") << "not-the-password\n";
  const std::string Report(214, '0');
  const struct {
    std::string Arguments;
    int Exit;
    const char *Said;
  } Cases[] = {
      {"--bmc " + Target() + " --bmc-user admin --bmc-password-file " + (mDir / "wrong").string() + " " + Report, 1,
       "attempt 1: no answer: no session with " },
      {"--bmc " + Target() + " --bmc-user nobody" + Credentials().substr(17) + " " + Report, 1, "no session with "},
      {"--bmc " + Target() + Credentials() + " --bmc-cipher-suite 99 " + Report, 2, "--bmc-cipher-suite"},
      {"--bmc " + Target() + " --bmc-user admin --bmc-password-file " + (mDir / "missing").string() + " " + Report, 2,
       "missing"},
      {"--bmc 127.0.0.1:99999" + Credentials() + " " + Report, 2, "--bmc"},
      {"--bmc " + Target() + " --bmc-password-file " + (sDir / "password").string() + " " + Report, 2, "--bmc-user"},
      {"--bmc " + Target() + Credentials(), 2, "no report"},
      {"--bmc " + Target() + Credentials() + " 0g", 2, ""},
      {"--bmc " + Target() + Credentials() + " --bmc-password " + kPassword + " " + Report, 2, ""},
  };
  for (const auto &C : Cases) {
    std::string Out;
    EXPECT_EQ(Send(C.Arguments, &Out), C.Exit) << C.Arguments << "\n" << Out;
    EXPECT_TRUE(Contains(Out, C.Said)) << Out;
    if (C.Exit == 1) {
      EXPECT_TRUE(Contains(Out, "FAILED: 1 of 1 report(s) NOT stored")) << Out;
      // Refused credentials are refused again: not tried five times.
      EXPECT_FALSE(Contains(Out, "attempt 2")) << Out;
    }
    // The one case with the password on the command line is refused as an unknown option, before anything else.
    if (!Contains(C.Arguments, "--bmc-password ")) EXPECT_FALSE(Contains(Out, kPassword)) << Out;
    EXPECT_FALSE(Contains(Out, "not-the-password")) << Out;
  }
  // A boot with a bad BMC option stops before it boots.
  std::string Out;
  EXPECT_EQ(BootChanged("--bmc " + Target() + " --bmc-user admin --bmc-password-file " + (mDir / "missing").string(), &Out),
            2);
  EXPECT_FALSE(Contains(Out, "-- run status")) << Out;
  EXPECT_TRUE(mBmc.SelList().empty());
}

}  // namespace
