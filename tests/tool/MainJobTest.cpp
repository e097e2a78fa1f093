// SPDX-License-Identifier: BSD-2-Clause-Patent
// The main job as a user runs it: the emuboot program provisions the golden
// state into a TPM state file, boots the example server clean, then with one
// SAS disk swapped and db changed. The facts come from the program's JSON
// summary, from the TPM state file read back afterwards, and from OpenSSL
// over the same inputs.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunCommand.h"

#include "InputCache.h"
#include "RunRecords.h"
#include "ScenarioReader.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kExamples = std::string(SOURCE_DIR) + "/examples/";

// The serials of the example server by slot; controller 0 holds slots 0-3.
const std::vector<std::string> kSerials = {"ZC10A001", "ZC10A002", "ZC10A003", "ZC10A004",
                                           "WSD0B005", "WSD0B006", "WSD0B007", "WSD0B008"};

class MainJob : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("mainjob-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mDir);
    fs::create_directories(mDir);
    mState = (mDir / "tpm-state.bin").string();
  }
  void TearDown() override { fs::remove_all(mDir); }

  // Runs emuboot with Args; its exit code and output.
  int Run(const std::string &Args, std::string *Out) {
    return tooltest::RunCommand(std::string(EMUBOOT) + " " + Args, Out);
  }
  // The same with --json; its JSON output.
  Json Emuboot(const std::string &Args) {
    std::string Out;
    const int Exit = Run(Args + " --state '" + mState + "' --json", &Out);
    EXPECT_EQ(0, Exit) << Args << "\n" << Out;
    const std::string Command = Args;
    Json J = Json::parse(Out, nullptr, false);
    EXPECT_FALSE(J.is_discarded()) << Command << "\n" << Out;
    return J;
  }
  Json Boot(const std::string &Scenario) { return Emuboot("boot '" + kExamples + Scenario + "' --log-level none"); }
  Json Provision(const std::string &Extra = "") {
    return Emuboot("provision '" + kExamples + "sas-server.json' " + Extra);
  }

  fs::path mDir;
  std::string mState;
};

// CredibleDesc of each request, read from the raw bytes (offset 59, 32 bytes).
std::vector<std::string> Reports(const Json &Boot) {
  std::vector<std::string> Texts;
  for (const Json &R : Boot["bmc_requests"]) {
    records::Bytes Data = records::ParseHex(R["hex"].get<std::string>());
    EXPECT_EQ(107u, Data.size());
    if (Data.size() < 91) continue;
    std::string Text(Data.begin() + 59, Data.begin() + 91);
    Texts.push_back(Text.substr(0, Text.find('\0')));
  }
  return Texts;
}

std::set<std::string> ChangedMetrics(const Json &Boot) {
  std::set<std::string> Changed;
  for (const Json &M : Boot["metrics"]["items"]) {
    if (M["changed"].get<bool>()) Changed.insert(M["metric"].get<std::string>());
  }
  return Changed;
}

records::Digest Sm3(const std::vector<uint8_t> &Data) {
  records::Digest Out{};
  unsigned Size = 0;
  EXPECT_EQ(1, EVP_Digest(Data.data(), Data.size(), Out.data(), &Size, EVP_sm3(), nullptr));
  return Out;
}

// The packed inventory the run hashes: per slot 'c', controller, 's', slot, 0, 0, serial.
std::vector<uint8_t> Inventory(const std::vector<std::string> &Serials) {
  std::vector<uint8_t> Bytes;
  for (size_t Slot = 0; Slot < Serials.size(); ++Slot) {
    const uint8_t Key[6] = {'c', static_cast<uint8_t>(Slot / 4), 's', static_cast<uint8_t>(Slot), 0, 0};
    Bytes.insert(Bytes.end(), Key, Key + 6);
    Bytes.insert(Bytes.end(), Serials[Slot].begin(), Serials[Slot].end());
  }
  return Bytes;
}

TEST_F(MainJob, GoldenStateCleanBootThenSwappedDiskAndChangedDb) {
  Json Golden = Provision();
  ASSERT_EQ(8u, Golden["slots"].size());
  for (size_t K = 0; K < kSerials.size(); ++K) EXPECT_EQ(kSerials[K], Golden["slots"][K]["serial"]);

  Json Clean = Boot("sas-server.json");
  EXPECT_EQ("EFI_SUCCESS", Clean["run_status"]);
  EXPECT_TRUE(Reports(Clean).empty());
  EXPECT_TRUE(ChangedMetrics(Clean).empty());
  EXPECT_TRUE(Clean["platform_authorization"]["changed"].get<bool>());
  ASSERT_EQ(8u, Clean["inventory"].size());
  EXPECT_EQ(10u, Clean["dravik"]["scsi_disks"].size() + Clean["dravik"]["other_disks"].size());

  Json Changed = Boot("sas-server-disk-swapped-db-changed.json");
  EXPECT_EQ("EFI_SUCCESS", Changed["run_status"]);
  EXPECT_EQ((std::vector<std::string>{"DB Verify Fail", "S2 ZC10R777 Mismatch"}), Reports(Changed));
  EXPECT_EQ((std::set<std::string>{"DbHash", "SnHash"}), ChangedMetrics(Changed));
  EXPECT_TRUE(Changed["platform_authorization"]["changed"].get<bool>());

  // What the TPM keeps, read back from its state file.
  const records::MetricDigests Reference =
      records::DecodeDigests(records::RecordKind::Reference, records::ReadRecordFromStateFile(mState, records::RecordKind::Reference));
  const records::MetricDigests Current =
      records::DecodeDigests(records::RecordKind::Current, records::ReadRecordFromStateFile(mState, records::RecordKind::Current));
  for (const records::MetricInfo &M : records::Metrics()) {
    SCOPED_TRACE(M.Name);
    EXPECT_EQ(Golden["reference"][M.Name].get<std::string>(), records::HexString(Reference[M.Index]));
    EXPECT_EQ(Changed["metrics"]["items"][M.Index]["current"].get<std::string>(), records::HexString(Current[M.Index]));
  }
  // The new digests are SM3 of the new inputs: the inventory with the
  // swapped serial, and db's bytes as the scenario makes them.
  std::vector<std::string> Swapped = kSerials;
  Swapped[2] = "ZC10R777";
  EXPECT_EQ(Sm3(Inventory(kSerials)), Reference[records::MetricByName("sn")]);
  EXPECT_EQ(Sm3(Inventory(Swapped)), Current[records::MetricByName("sn")]);
  emu::server::Scenario S = emuboot::ReadScenario(kExamples + "sas-server-disk-swapped-db-changed.json");
  emu::server::InputCache Inputs(mState + ".work");
  for (const emu::server::VariableSpec &V : S.Variables) {
    if (V.DisplayName == "db") EXPECT_EQ(Sm3(Inputs.VariableData(V)), Current[records::MetricByName("db")]);
  }
  EXPECT_EQ(Reference[records::MetricByName("pk")], Current[records::MetricByName("pk")]);

  // The captured request and the slot list decode from the command line.
  std::string Decoded;
  ASSERT_EQ(0, Run("decode bmc " + Changed["bmc_requests"][1]["hex"].get<std::string>(), &Decoded)) << Decoded;
  EXPECT_NE(std::string::npos, Decoded.find("\"S2 ZC10R777 Mismatch\"")) << Decoded;
  std::string Slots;
  ASSERT_EQ(0, Run("decode record slots --state '" + mState + "'", &Slots)) << Slots;
  for (const std::string &Serial : kSerials) EXPECT_NE(std::string::npos, Slots.find(Serial)) << Slots;
}

// Provision, change one thing (the machine or the reference), boot: exactly
// that thing is reported.
TEST_F(MainJob, ProvisioningRoundTripReportsExactlyTheChange) {
  struct Case {
    const char *Label;
    const char *Scenario;
    const char *Edit;  // provision options applied after the golden state
    std::vector<std::string> Reports;
  };
  const Case Cases[] = {
      {"nothing changed", "sas-server.json", "", {}},
      {"db changed", "sas-server-db-changed.json", "", {"DB Verify Fail"}},
      {"disk swapped", "sas-server-disk-swapped.json", "", {"S2 ZC10R777 Mismatch"}},
      {"reference PK cleared", "sas-server.json", "--clear-digest pk", {"PK Verify Fail"}},
      {"slot entry and inventory digest changed", "sas-server.json", "--clear-digest sn --set-slot 1:6:WSD0OLD1",
       {"S6 WSD0B007 Mismatch"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Label);
    fs::remove_all(mDir);
    fs::create_directories(mDir);
    Provision();
    if (*C.Edit) Provision(C.Edit);
    EXPECT_EQ(C.Reports, Reports(Boot(C.Scenario)));
  }
}

// A scenario problem stops the program before anything boots, with the
// file, the key and what was expected, and exit code 2.
TEST_F(MainJob, AScenarioErrorStopsTheProgram) {
  const std::string File = (mDir / "bad.json").string();
  FILE *F = std::fopen(File.c_str(), "w");
  std::fputs(R"({"extends": "missing-base.json"})", F);
  std::fclose(F);
  std::string Out;
  EXPECT_EQ(2, Run("boot '" + File + "' --state '" + mState + "'", &Out));
  EXPECT_NE(std::string::npos, Out.find(File + ": extends: file not found")) << Out;
  EXPECT_FALSE(fs::exists(mState));
}

// Corvane first: its run finds no disk table yet; the trigger installed after
// both drivers makes Dravik publish. The log filter keeps only error lines.
TEST_F(MainJob, CorvaneFirstRunsBeforeTheTablesExist) {
  Json Boot = Emuboot("boot '" + kExamples + "sas-server.json' --fresh --order corvane-first --log-level error");
  ASSERT_EQ(2u, Boot["drivers"].size());
  EXPECT_EQ("Corvane", Boot["drivers"][0]["name"]);
  EXPECT_EQ("Dravik", Boot["drivers"][1]["name"]);
  EXPECT_TRUE(Boot["trigger_installed_after_drivers"].get<bool>());
  EXPECT_TRUE(Boot["dravik"]["published"].get<bool>());
  EXPECT_EQ(8u, Boot["dravik"]["scsi_disks"].size());
  EXPECT_TRUE(Boot["inventory"].empty());
  ASSERT_FALSE(Boot["log"].empty());
  for (const Json &Line : Boot["log"]) EXPECT_EQ("ERROR", Line["level"]) << Line;
}

}  // namespace
