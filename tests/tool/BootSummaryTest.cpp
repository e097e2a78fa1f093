// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the boot summary tells: the published tables with their numbering,
// units and codes decoded, the hash policy, the TPM trace and the CMOS write,
// the log as a console shows it, and outside text escaped. The summary is
// read from the emuboot program as a user runs it, on the example server and
// on small variants of it written next to a copy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunCommand.h"

#include "DiskCodes.h"
#include "Emulator/Platform.h"
#include "Library/DebugLib.h"
#include "TpmTrace.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// One provisioned example server for the whole suite; each test boots a
// variant of it.
class BootSummary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mDir = fs::temp_directory_path() / ("bootsummary-" + std::to_string(::getpid()));
    fs::remove_all(mDir);
    fs::create_directories(mDir);
    fs::copy_file(std::string(SOURCE_DIR) + "/examples/sas-server.json", mDir / "sas-server.json");
    std::string Out;
    ASSERT_EQ(0, Run("provision '" + (mDir / "sas-server.json").string() + "' --state '" + State() + "'", &Out)) << Out;
  }
  static void TearDownTestSuite() { fs::remove_all(mDir); }

  static std::string State() { return (mDir / "tpm-state.bin").string(); }

  static int Run(const std::string &Args, std::string *Out) {
    return tooltest::RunCommand(std::string(EMUBOOT) + " " + Args, Out);
  }

  // A variant of the example: JSON Patch operations on it.
  static std::string Variant(const std::string &Name, const Json &Changes) {
    const fs::path File = mDir / (Name + ".json");
    std::ofstream(File) << Json{{"extends", "sas-server.json"}, {"name", Name}, {"changes", Changes}}.dump();
    return File.string();
  }

  // The boot's summary, as text or as JSON.
  static std::string BootText(const std::string &Scenario, const std::string &Extra = "") {
    std::string Out;
    EXPECT_EQ(0, Run("boot '" + Scenario + "' --state '" + State() + "' " + Extra, &Out)) << Out;
    return Out;
  }
  static Json Boot(const std::string &Scenario, const std::string &Extra = "") {
    const std::string Out = BootText(Scenario, Extra + " --json");
    Json J = Json::parse(Out, nullptr, false);
    EXPECT_FALSE(J.is_discarded()) << Out;
    return J;
  }
  static std::string Example() { return (mDir / "sas-server.json").string(); }

  static fs::path mDir;
};
fs::path BootSummary::mDir;

// Disk rows name the controller record they were counted in: the number in
// ControllerIndex is the record's place in the table, not its class number.
TEST_F(BootSummary, DiskRowsReferToTheControllerRecordTheyWereCountedIn) {
  const Json R = Boot(Example());
  const Json &Controllers = R["dravik"]["controllers"];
  ASSERT_EQ(7u, Controllers.size()) << "every record is shown, vendor 0 included";
  for (size_t K = 0; K < Controllers.size(); ++K) EXPECT_EQ(K, Controllers[K]["record"].get<size_t>());

  struct Table {
    const char *Name;
    const char *Controller, *Vendor, *Unit;
    size_t Disks;
  };
  for (const Table &T : {Table{"scsi_disks", "LSI", "0x1000", "GiB", 8}, Table{"other_disks", "SATA", "0x8086", "GB", 2}}) {
    SCOPED_TRACE(T.Name);
    const Json &Disks = R["dravik"][T.Name];
    ASSERT_EQ(T.Disks, Disks.size());
    for (const Json &D : Disks) {
      const Json &C = Controllers.at(D["controller_index"].get<size_t>());
      EXPECT_EQ(T.Controller, C["name"]);
      EXPECT_EQ(T.Vendor, C["vendor_id"]);
      EXPECT_EQ(T.Disks, C["count"].get<size_t>());
      EXPECT_EQ(T.Controller, D["controller_name"]);
      EXPECT_EQ(T.Unit, D["capacity_unit"]);
    }
  }
  // The example's disks: 7200 rpm 3.5-inch SAS disks, 480 GB SATA SSDs.
  const Json &Sas = R["dravik"]["scsi_disks"][0];
  EXPECT_EQ("7200 rpm", Sas["rotation"]);
  EXPECT_EQ("3.5 inch", Sas["form_factor"]);
  EXPECT_EQ(7452u, Sas["raw_capacity"].get<uint64_t>());
  const Json &Sata = R["dravik"]["other_disks"][0];
  EXPECT_EQ(0x0501u, Sata["rotation_code"].get<unsigned>());
  EXPECT_EQ("non-rotating, solid state", Sata["rotation"]);
  EXPECT_EQ(480u, Sata["raw_capacity"].get<uint64_t>());

  const std::string Text = BootText(Example());
  EXPECT_NE(std::string::npos, Text.find("#2 LSI")) << Text;
  EXPECT_NE(std::string::npos, Text.find("capacity 7452 GiB, rotation 0x0100 (7200 rpm), form factor 0x01 (3.5 inch)"))
      << Text;
  EXPECT_NE(std::string::npos, Text.find("capacity 480 GB")) << Text;
  EXPECT_NE(std::string::npos, Text.find("ctl 2 (LSI)")) << Text;
}

TEST(DiskCodes, EachCodeTheDriverStoresHasItsName) {
  const std::pair<uint16_t, const char *> Rotations[] = {
      {0x0501, "non-rotating, solid state"}, {0x0000, "5400 rpm"},  {0x0100, "7200 rpm"}, {0x0200, "10000 rpm"},
      {0x0300, "10025 rpm"},                 {0x0600, "10500 rpm"}, {0x0400, "15000 rpm"}, {0x0500, "unknown code"}};
  for (const auto &[Code, Name] : Rotations) EXPECT_EQ(Name, emuboot::RotationName(Code)) << Code;
  EXPECT_EQ("not reported, or a rate without a code", emuboot::RotationName(0xFFFF));
  EXPECT_EQ("3.5 inch", emuboot::FormFactorName(1));
  EXPECT_EQ("2.5 inch, or 5.25/1.8 inch left unrecorded", emuboot::FormFactorName(0));
  EXPECT_EQ("not reported", emuboot::FormFactorName(0xFF));
  EXPECT_EQ("unknown code", emuboot::FormFactorName(7));
}

TEST_F(BootSummary, ShowsTheHashPolicyTheSetupVariableSelects) {
  EXPECT_EQ("SM3", Boot(Example())["hash_policy"]["algorithm"]);
  const Json Sha = Boot(Variant("sha256", Json::array({{{"op", "add"}, {"path", "/platform/setup/hash_policy"},
                                                         {"value", "sha256"}}})));
  EXPECT_EQ("SHA-256", Sha["hash_policy"]["algorithm"]);
  EXPECT_EQ("0x01", Sha["hash_policy"]["policy_byte"]);
  EXPECT_NE(std::string::npos, BootText(Example()).find("-- hash policy: SM3")) << "the text summary shows it too";
}

// The commands the run sends, in order, with the handles they name; the CMOS
// write matches the authorization the TPM was given, and the summary shows
// neither.
TEST_F(BootSummary, TracesTheRunsTpmCommandsAndChecksTheCmosWrite) {
  const Json R = Boot(Example());
  std::vector<std::string> Commands;
  for (const Json &C : R["tpm_commands"]) {
    std::string Line = C["command"].get<std::string>();
    for (const Json &H : C["handles"]) Line += " " + H.get<std::string>();
    Commands.push_back(Line + " -> " + C["response"].get<std::string>());
    EXPECT_GT(C["size"].get<unsigned>(), 10u);
  }
  const std::string Ok = " -> 0x000 (TPM_RC_SUCCESS)";
  EXPECT_EQ((std::vector<std::string>{"TPM2_NV_ReadPublic 0x01800107" + Ok, "TPM2_NV_Read 0x4000000C 0x01800107" + Ok,
                                      "TPM2_NV_ReadPublic 0x01800110" + Ok, "TPM2_NV_Read 0x4000000C 0x01800110" + Ok,
                                      "TPM2_NV_Write 0x4000000C 0x01800110" + Ok, "TPM2_GetRandom" + Ok,
                                      "TPM2_HierarchyChangeAuth 0x4000000C" + Ok}),
            Commands);
  EXPECT_EQ(16u, R["cmos_write"]["bytes"].get<unsigned>());
  EXPECT_EQ("0x70", R["cmos_write"]["indices"].front());
  EXPECT_EQ("0x7F", R["cmos_write"]["indices"].back());
  EXPECT_EQ(true, R["cmos_write"]["equals_new_authorization"]);
}

// The comparison itself, on recorded traffic: the new authorization is the
// TPM2B after the authorization area of TPM2_HierarchyChangeAuth.
TEST(CmosWrite, ComparesTheDataBytesWithTheNewAuthorization) {
  const std::vector<uint8_t> Auth = {0xA1, 0xB2, 0xC3};
  std::vector<uint8_t> Command = {0x80, 0x02, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0x29, 0x40, 0x00, 0x00, 0x0C,
                                  0, 0, 0, 9, 0x40, 0x00, 0x00, 0x09, 0, 0, 0, 0, 0, 0, 3};
  Command.insert(Command.end(), Auth.begin(), Auth.end());
  const std::vector<emu::TpmExchange> Traffic = {{Command, {0x80, 0x01, 0, 0, 0, 10, 0, 0, 0, 0}, 64, false, 0}};
  auto Writes = [](const std::vector<uint8_t> &Data) {
    std::vector<std::pair<uint16_t, uint8_t>> W;
    for (size_t I = 0; I < Data.size(); ++I) {
      W.push_back({0x72, uint8_t(0x70 + I)});
      W.push_back({0x73, Data[I]});
    }
    W.push_back({0x80, 0x55});  // another port: not CMOS
    return W;
  };
  EXPECT_EQ(true, emuboot::CmosWrite(Writes(Auth), Traffic)["equals_new_authorization"]);
  EXPECT_EQ(false, emuboot::CmosWrite(Writes({0xA1, 0xB2, 0xC4}), Traffic)["equals_new_authorization"]);
  EXPECT_EQ(false, emuboot::CmosWrite(Writes({0xA1, 0xB2}), Traffic)["equals_new_authorization"]);
  EXPECT_EQ(2u, emuboot::CmosWrite(Writes({0xA1, 0xB2}), Traffic)["bytes"].get<unsigned>());
  EXPECT_TRUE(emuboot::CmosWrite(Writes(Auth), {})["equals_new_authorization"].is_null()) << "nothing sent";
  // A command cut short does not read past its end.
  std::vector<emu::TpmExchange> Short = Traffic;
  Short[0].Command.resize(Command.size() - 1);
  EXPECT_TRUE(emuboot::CmosWrite(Writes(Auth), Short)["equals_new_authorization"].is_null());
  EXPECT_EQ("TPM2_HierarchyChangeAuth", emuboot::TpmCommandTrace(Short)[0]["command"]);
}

// A line gathered from several prints carries the levels of all of them: the
// error a variable read prints after a digest line is an error line.
TEST(ConsoleLines, ALineKeepsTheMostSevereLevelOfItsPrints) {
  emu::Platform P;
  auto Print = [&](UINTN Level, const std::string &Text) { P.DebugWrite(Level, Text.data(), Text.size()); };
  Print(DEBUG_INFO, "79 9B ");
  Print(DEBUG_INFO, "71 ");
  Print(DEBUG_ERROR, "Status:Not Found\n");
  Print(DEBUG_INFO, "one\r\ntwo\n");
  Print(DEBUG_ERROR, "Hash Data  Success \n");
  const std::vector<emu::LogLine> Lines = P.ConsoleLines();
  ASSERT_EQ(4u, Lines.size());
  EXPECT_EQ("79 9B 71 Status:Not Found", Lines[0].Text);
  EXPECT_NE(0u, Lines[0].Level & DEBUG_ERROR);
  EXPECT_EQ("one", Lines[1].Text);
  EXPECT_EQ(UINTN(DEBUG_INFO), Lines[1].Level);
  EXPECT_EQ("two", Lines[2].Text);
  EXPECT_EQ(UINTN(DEBUG_ERROR), Lines[3].Level);
}

TEST_F(BootSummary, AnErrorPrintedAfterADigestShowsUnderLogLevelError) {
  const Json R = Boot(Variant("no-dbx", Json::array({{{"op", "remove"}, {"path", "/variables/dbx"}}})),
                      "--log-level error --log-image Corvane");
  bool Found = false;
  for (const Json &L : R["log"]) {
    if (L["text"].get<std::string>().find("OemGetVariableHash gRT->GetVariable Status:Not Found") == std::string::npos) continue;
    Found = true;
    EXPECT_EQ("ERROR", L["level"]);
  }
  EXPECT_TRUE(Found) << R["log"].dump(1);
}

// Control characters and other bytes from a scenario never reach the
// terminal or the JSON reader as they are.
TEST_F(BootSummary, ScenarioTextIsShownEscaped) {
  const std::string File = Variant("escape", Json::array({
      {{"op", "replace"}, {"path", "/storage/scsi_adapters/0/targets/1/serial"}, {"value", "ZC\x1b]0;x\x07\xc3\xa9"}},
      {{"op", "replace"}, {"path", "/storage/scsi_adapters/0/targets/2/product"}, {"value", "a\\x1b\r\n"}},
  }));
  // The name and description too.
  Json Doc = Json::parse(std::ifstream(File));
  Doc["name"] = "red \x1b[31m name";
  Doc["description"] = "bell \x07";
  std::ofstream(File) << Doc.dump();

  const std::string Text = BootText(File);
  for (char C : Text) EXPECT_TRUE(C == '\n' || (C >= 0x20 && C < 0x7F)) << "byte " << int(C) << " reached the terminal";
  EXPECT_NE(std::string::npos, Text.find("red \\x1b[31m name")) << Text;
  EXPECT_NE(std::string::npos, Text.find("ZC\\x1b]0;x\\x07\\xc3\\xa9")) << Text;

  const Json R = Boot(File);
  EXPECT_EQ("red \\x1b[31m name", R["scenario"]["name"]);
  EXPECT_EQ("bell \\x07", R["scenario"]["description"]);
  EXPECT_EQ("ZC\\x1b]0;x\\x07\\xc3\\xa9", R["dravik"]["scsi_disks"][1]["serial"]);
  EXPECT_EQ(0u, R["dravik"]["scsi_disks"][2]["model"].get<std::string>().find("a\\x5cx1b\\x0d\\x0a"))
      << "a backslash cannot forge an escape: " << R["dravik"]["scsi_disks"][2]["model"];
  EXPECT_EQ("ZC\\x1b]0;x\\x07\\xc3\\xa9", R["inventory"][1]["serial"]);

  // Provisioning lists the slot serials it captured the same way.
  std::string Provisioned;
  ASSERT_EQ(0, Run("provision '" + File + "' --state '" + (mDir / "escape.tpm").string() + "'", &Provisioned)) << Provisioned;
  for (char C : Provisioned) EXPECT_TRUE(C == '\n' || (C >= 0x20 && C < 0x7F)) << "byte " << int(C) << " in provision's output";
  EXPECT_NE(std::string::npos, Provisioned.find("slot c0 s1 ZC\\x1b]0;x\\x07\\xc3\\xa9")) << Provisioned;
}

}  // namespace
