// SPDX-License-Identifier: BSD-2-Clause-Patent
// End to end: a BMC the set-up script started with --redfish, real reports
// sent to it with ipmitool, and Debian's redfishtool reading each stored
// entry through the Redfish service and following every link the entry
// carries (OriginOfCondition, RelatedItem, AdditionalDataURI): each answers
// 200 with the resource of that URI, at the paths the plugin's system=,
// controller= and storage= give, and each drive as the kept log left it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BmcSetup.h"
#include "BmcSimulator.h"
#include "ReportBytes.h"

namespace {

namespace fs = bmc_sim::fs;
using Json = nlohmann::json;

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

class RedfishLinks : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(BMC_RECEIVER_PLUGIN) || !defined(CORVANE_REDFISH_BUILT)
    GTEST_SKIP() << "the plugin or corvane-redfish was not built (libopenipmi-dev or libcpp-httplib-dev missing)";
#else
    if (!bmc_sim::BmcSimulator::Installed()) GTEST_SKIP() << "ipmi_sim or ipmitool is not installed";
    if (bmc_sim::RunOutput("command -v redfishtool").empty()) GTEST_SKIP() << "redfishtool is not installed";
    mDir = fs::temp_directory_path() / ("bmc-redfish-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mDir);
#endif
  }
  void TearDown() override {
    StopService();
    mBmc.Stop();
    if (!mDir.empty()) fs::remove_all(mDir);
  }

  // Starts the BMC and its Redfish service; "" or what went wrong.
  std::string Start(const fs::path &Dir, const std::string &PluginOptions) {
    mSetup = Dir;
    mPort = bmc_sim::FreePort(SOCK_STREAM);
    const std::string Error = mBmc.Start(Dir, PluginOptions, "--redfish " + std::to_string(mPort));
    if (!Error.empty()) return Error;
    // The set-up returns once the service is started; it serves once it says so.
    const std::string Serving = "serving http://127.0.0.1:" + std::to_string(mPort) + "/redfish/v1";
    for (int Try = 0; Try < 100; ++Try) {
      const std::string Log = bmc_sim::BmcSimulator::ReadFile(Dir / "redfish.log");
      if (Contains(Log, Serving)) return "";
      if (Try == 99 || (ServicePid() > 0 && kill(ServicePid(), 0) != 0)) return "the service did not start: " + Log;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "the service did not start";
  }
  pid_t ServicePid() const {
    const std::string Text = bmc_sim::BmcSimulator::ReadFile(mSetup / "redfish.pid");
    return Text.empty() ? -1 : static_cast<pid_t>(std::stol(Text));
  }
  // Ends the service the set-up started, by its pid (not our child: polled).
  void StopService() {
    const pid_t Pid = mSetup.empty() ? -1 : ServicePid();
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    for (int Try = 0; Try < 50 && kill(Pid, 0) == 0; ++Try) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (kill(Pid, 0) == 0) kill(Pid, SIGKILL);
    fs::remove(mSetup / "redfish.pid");
  }

  // redfishtool's reply (stdout only) parsed; null with a failure when it fails.
  Json Redfishtool(const std::string &Arguments) {
    const fs::path Out = mDir / "redfishtool.json";
    int Code = -1;
    const std::string Errors = bmc_sim::RunOutput("redfishtool -r 127.0.0.1:" + std::to_string(mPort) +
                                                      " -S Never -A None -T 10 " + Arguments + " > '" + Out.string() + "'",
                                                  &Code);
    const std::string Text = bmc_sim::BmcSimulator::ReadFile(Out);
    EXPECT_EQ(Code, 0) << "redfishtool " << Arguments << ": " << Errors << Text;
    const Json J = Json::parse(Text, nullptr, false);
    EXPECT_FALSE(J.is_discarded()) << "redfishtool " << Arguments << ": " << Text;
    return Code == 0 && !J.is_discarded() ? J : Json();
  }
  // The resource at Uri, read once.
  const Json &Resource(const std::string &Uri) {
    auto Found = mRead.find(Uri);
    if (Found == mRead.end()) Found = mRead.emplace(Uri, Redfishtool("raw GET '" + Uri + "'")).first;
    return Found->second;
  }

  bmctest::SetupBmc mBmc;
  fs::path mDir, mSetup;
  int mPort = -1;
  std::map<std::string, Json> mRead;
};

// Three set-ups: the defaults, another controller (its storage path
// follows it), and a System and Storage of their own; each sends disks
// added, lost, replaced and a slot lost then added again, and a db change.
TEST_F(RedfishLinks, EveryLinkOfEveryEntryResolvesAndEachDriveIsAsTheLogLeftIt) {
  const struct {
    const char *Name;
    const char *PluginOptions;
    const char *System;
    const char *Storage;
    const char *Controller;  // in the StorageDevice messages' location
  } Cases[] = {
      {"defaults", "", "/redfish/v1/Systems/system", "/redfish/v1/Systems/system/Storage/0", "0"},
      {"controller", "controller=0x03", "/redfish/v1/Systems/system", "/redfish/v1/Systems/system/Storage/3", "3"},
      {"paths", "system=/redfish/v1/Systems/srv42 storage=/redfish/v1/Systems/srv42/Storage/RAID",
       "/redfish/v1/Systems/srv42", "/redfish/v1/Systems/srv42/Storage/RAID", "0"},
  };
  const char *Reports[] = {"S7 DDD Added",         "S3 OLD1 Lost", "DB Verify Fail",
                           "S2 ZC10R777 Mismatch", "S3 NEW3 Added", "S5 GONE5 Lost"};
  const struct {
    const char *Slot, *State, *Serial;
    bool Located;  // only DriveInserted/DriveRemoved name a location
  } Drives[] = {{"2", "Enabled", "ZC10R777", false},
                {"3", "Enabled", "NEW3", true},
                {"5", "Absent", "GONE5", true},
                {"7", "Enabled", "DDD", true}};

  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    mRead.clear();
    ASSERT_EQ(Start(mDir / Case.Name, Case.PluginOptions), "");
    for (const char *Text : Reports) EXPECT_EQ(mBmc.Send(bmctest::Report(Text, 0x01, "7.85")), 0) << Text;

    const Json Log = Redfishtool("Managers -I bmc Logs -i EventLog -E");
    ASSERT_EQ(Log["Members"].size(), std::size(Reports)) << Log.dump();
    std::set<std::string> Followed;
    for (const Json &Entry : Log["Members"]) {
      SCOPED_TRACE(Entry.value("Id", "?"));
      std::vector<std::string> Links = {Entry["@odata.id"], Entry["Links"]["OriginOfCondition"]["@odata.id"],
                                        Entry["AdditionalDataURI"]};
      for (const Json &Related : Entry["Links"]["RelatedItem"]) Links.push_back(Related["@odata.id"]);
      for (const std::string &Uri : Links) {
        EXPECT_EQ(Resource(Uri).value("@odata.id", "(none)"), Uri);
        Followed.insert(Uri);
      }
    }
    // The disk reports' links are among them: the drives and their Storage.
    EXPECT_EQ(Followed.count(Case.Storage), 1u);
    EXPECT_EQ(Followed.count(Case.System), 1u);

    Json Listed = Json::array();
    for (const auto &D : Drives) {
      SCOPED_TRACE(D.Slot);
      const std::string Uri = std::string(Case.Storage) + "/Drives/" + D.Slot;
      EXPECT_EQ(Followed.count(Uri), 1u);
      const Json &Drive = Resource(Uri);
      EXPECT_EQ(Drive.value("Id", ""), D.Slot);
      EXPECT_EQ(Drive["Status"].value("State", ""), D.State);
      EXPECT_EQ(Drive["Oem"]["Corvane"].value("LastReportedSerial", ""), D.Serial);
      const std::string Location = std::string("Controller ") + Case.Controller + " Slot " + D.Slot;
      if (D.Located) {
        EXPECT_EQ(Drive["PhysicalLocation"]["PartLocation"].value("ServiceLabel", ""), Location) << Drive.dump();
        EXPECT_EQ(Drive["Location"][0].value("Info", ""), Location) << Drive.dump();
      } else {
        EXPECT_FALSE(Drive.contains("PhysicalLocation")) << "no message of the log names it: " << Drive.dump();
      }
      Listed.push_back({{"@odata.id", Uri}});
    }
    EXPECT_EQ(Resource(Case.Storage)["Drives"], Listed) << "the slots the log names, no other";
    const std::string Collection = Resource(Case.System)["Storage"].value("@odata.id", "");
    EXPECT_EQ(Resource(Collection)["Members"], Json::array({{{"@odata.id", Case.Storage}}}));
    // A slot the log never names is not made up.
    const fs::path Out = mDir / "missing.json";
    int Code = -1;
    bmc_sim::RunOutput("redfishtool -r 127.0.0.1:" + std::to_string(mPort) + " -S Never -A None -T 10 raw GET '" +
                           Case.Storage + "/Drives/9' > '" + Out.string() + "'",
                       &Code);
    EXPECT_NE(Code, 0) << bmc_sim::BmcSimulator::ReadFile(Out);

    StopService();
    mBmc.Stop();
  }
}

}  // namespace
