// SPDX-License-Identifier: BSD-2-Clause-Patent
// The scenario reader: every problem names the file, the key path and what
// was expected; nothing is defaulted in place of a wrong value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "RunRecords.h"
#include "ScenarioError.h"
#include "ScenarioReader.h"

namespace {

namespace fs = std::filesystem;

class ScenarioReader : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("scenario-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mDir);
    fs::create_directories(mDir);
  }
  void TearDown() override { fs::remove_all(mDir); }

  std::string Write(const std::string &Name, const std::string &Text) {
    std::string Path = (mDir / Name).string();
    std::ofstream(Path) << Text;
    return Path;
  }

  fs::path mDir;
};

// A scenario whose storage section is Storage.
std::string WithStorage(const std::string &Storage) { return R"({"name": "t", "storage": )" + Storage + "}"; }

const char kAdapter[] = R"({"scsi_adapters": [{"pci": {"device": 3, "function": 0}, "targets": [%s]}]})";

std::string Adapter(const std::string &Target) {
  std::string Text = kAdapter;
  return Text.replace(Text.find("%s"), 2, Target);
}

struct ErrorCase {
  const char *Label;
  std::string Scenario;
  std::string KeyPath;
  std::string Expected;  // part of the message
};

TEST_F(ScenarioReader, EachErrorNamesTheFileTheKeyAndWhatWasExpected) {
  const ErrorCase Cases[] = {
      {"malformed JSON", "{\"name\": \"t\",\n \"storage\": {\"scsi_adapters\": [ }", "storage.scsi_adapters[0]",
       "malformed JSON at line 2"},
      {"unknown key", WithStorage(Adapter(R"({"target": 1, "serial": "A", "serail": "B"})")),
       "storage.scsi_adapters[0].targets[0].serail", "unknown key; expected one of: target, lun"},
      {"wrong type", WithStorage(Adapter(R"({"target": 1, "serial": 12345})")),
       "storage.scsi_adapters[0].targets[0].serial", "expected a string, got the number 12345"},
      {"number out of range", WithStorage(Adapter(R"({"target": 256, "serial": "A"})")),
       "storage.scsi_adapters[0].targets[0].target", "expected an integer from 0 to 255"},
      {"missing key", WithStorage(Adapter(R"({"target": 1})")), "storage.scsi_adapters[0].targets[0].serial",
       "missing key"},
      {"missing image file", WithStorage(R"({"nvme": [{"pci": {"device": 29, "function": 0}, "image": {"file": "boot.img"}}]})"),
       "storage.nvme[0].image.file", "file not found: "},
      {"image outside the scenario's directory",
       WithStorage(R"({"nvme": [{"pci": {"device": 29, "function": 0}, "image": {"file": "../boot.img"}}]})"),
       "storage.nvme[0].image.file", "below the scenario's directory"},
      {"key given twice", R"({"name": "a", "name": "b"})", "name", "key given twice"},
      {"unknown status name", R"({"bmc": {"fail_status": "EFI_OOPS"}})", "bmc.fail_status",
       "expected a status name (EFI_SUCCESS"},
      {"two data sources", R"({"variables": {"db": {"hex": "00", "file": "db.bin"}}})", "variables.db",
       "expected exactly one of \"hex\", \"file\""},
  };
  for (const ErrorCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    const std::string File = Write("scenario.json", C.Scenario);
    try {
      emuboot::ReadScenario(File);
      ADD_FAILURE() << "no error";
    } catch (const emu::server::ScenarioError &Error) {
      EXPECT_EQ(File, Error.File());
      EXPECT_EQ(C.KeyPath, Error.KeyPath());
      const std::string Message = Error.what();
      EXPECT_EQ(0u, Message.find(File + ": " + C.KeyPath + ": ")) << Message;
      EXPECT_NE(std::string::npos, Message.find(C.Expected)) << Message;
    }
  }
}

TEST_F(ScenarioReader, AMissingScenarioFileIsNamed) {
  const std::string File = (mDir / "absent.json").string();
  try {
    emuboot::ReadScenario(File);
    ADD_FAILURE() << "no error";
  } catch (const emu::server::ScenarioError &Error) {
    EXPECT_EQ(File, Error.File());
    EXPECT_NE(std::string::npos, std::string(Error.what()).find("cannot read the file"));
  }
}

// A variant's own change is its fault; the base file's values are the base's.
TEST_F(ScenarioReader, AVariantsBadChangeNamesTheVariant) {
  Write("base.json", WithStorage(Adapter(R"({"target": 1, "serial": "A"})")));
  const std::string Variant = Write("variant.json", R"({"extends": "base.json", "changes": [
      {"op": "replace", "path": "/storage/scsi_adapters/0/targets/0/serial", "value": 7}]})");
  try {
    emuboot::ReadScenario(Variant);
    ADD_FAILURE() << "no error";
  } catch (const emu::server::ScenarioError &Error) {
    EXPECT_EQ(Variant, Error.File());
    EXPECT_EQ("storage.scsi_adapters[0].targets[0].serial", Error.KeyPath());
  }
  Write("broken.json", WithStorage(Adapter(R"({"target": 1, "serial": 9})")));
  const std::string OnBroken =
      Write("on-broken.json", R"({"extends": "broken.json", "changes": [{"op": "add", "path": "/name", "value": "x"}]})");
  try {
    emuboot::ReadScenario(OnBroken);
    ADD_FAILURE() << "no error";
  } catch (const emu::server::ScenarioError &Error) {
    EXPECT_EQ(fs::path(Error.File()).filename(), "broken.json");
  }
  Write("loop-a.json", R"({"extends": "loop-b.json"})");
  const std::string LoopB = Write("loop-b.json", R"({"extends": "loop-a.json"})");
  EXPECT_THROW(emuboot::ReadScenario(LoopB), emu::server::ScenarioError);
}

TEST_F(ScenarioReader, DefaultsAndVariantChangesApply) {
  Write("base.json", WithStorage(Adapter(R"({"target": 1, "serial": "A"})")));
  const std::string Variant = Write("variant.json", R"({"extends": "base.json", "name": "swapped", "changes": [
      {"op": "replace", "path": "/storage/scsi_adapters/0/targets/0/serial", "value": "NEW"},
      {"op": "add", "path": "/storage/scsi_adapters/0/targets/-", "value": {"target": 2, "serial": "B"}}]})");
  emu::server::Scenario S = emuboot::ReadScenario(Variant);
  EXPECT_EQ("swapped", S.Name);
  ASSERT_EQ(1u, S.Storage.ScsiAdapters.size());
  ASSERT_EQ(2u, S.Storage.ScsiAdapters[0].Targets.size());
  EXPECT_EQ("NEW", S.Storage.ScsiAdapters[0].Targets[0].Serial);
  EXPECT_EQ("B", S.Storage.ScsiAdapters[0].Targets[1].Serial);
  // The platform the drivers expect unless told otherwise: the gate open,
  // SM3 in Setup byte 52, Dravik before Corvane.
  EXPECT_EQ(11, S.Platform.Pcd8.at(39));
  ASSERT_TRUE(S.Platform.Setup.has_value());
  EXPECT_EQ(0, S.Platform.Setup->Data.Bytes.at(52));
  EXPECT_EQ((std::vector<std::string>{"Dravik", "Corvane"}), S.Boot.Order);
  EXPECT_FALSE(S.Boot.TriggerAfterDrivers);
}

// A scenario's bytes and a pasted request or dump take the same hex: the
// same separators (dashes included), the same refusals.
TEST_F(ScenarioReader, ScenarioHexIsTheToolsOneHexGrammar) {
  const std::vector<uint8_t> Expected = {0x12, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0xAB};
  for (const std::string Text : {"12000000020000ab", "0x12 00 00 00 02 00 00 AB", "12-00-00-00:02,00  00 ab"}) {
    SCOPED_TRACE(Text);
    const std::string File =
        Write("hex.json", R"({"name": "t", "platform": {"pcr_bitmap": {"hex": ")" + Text + "\"}}}");
    emu::server::Scenario S = emuboot::ReadScenario(File);
    ASSERT_TRUE(S.Platform.PcrBitmap.has_value());
    EXPECT_EQ(Expected, S.Platform.PcrBitmap->Data.Bytes);
    EXPECT_EQ(Expected, records::ParseHex(Text));
  }
  for (const std::string Text : {"1-2", "12 3", "12;34"}) {
    SCOPED_TRACE(Text);
    const std::string File =
        Write("hex.json", R"({"name": "t", "platform": {"pcr_bitmap": {"hex": ")" + Text + "\"}}}");
    EXPECT_THROW(emuboot::ReadScenario(File), emu::server::ScenarioError);
    EXPECT_THROW(records::ParseHex(Text), records::RecordError);
  }
}

TEST(ExampleScenarios, AllRead) {
  for (const auto &Entry : fs::directory_iterator(fs::path(SOURCE_DIR) / "examples")) {
    if (Entry.path().extension() != ".json") continue;
    SCOPED_TRACE(Entry.path().string());
    EXPECT_NO_THROW(emuboot::ReadScenario(Entry.path().string()));
  }
}

}  // namespace
