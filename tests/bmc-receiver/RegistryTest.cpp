// SPDX-License-Identifier: BSD-2-Clause-Patent
// The message registry shipped with the receiver (Corvane.1.0.0.json)
// against the entries the decoder makes: every MessageId an entry can carry
// is in it with the entry's text, argument count and severity, and it
// defines nothing the decoder never emits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ReportBytes.h"
#include "bmc-report/LogEntry.h"
#include "bmc-report/ReportDecoder.h"

namespace {

nlohmann::json Registry(const std::string &Name) {
  std::ifstream In(std::string(CORVANE_REGISTRY_DIR) + "/" + Name);
  return nlohmann::json::parse(In, nullptr, false);
}

// The registry's text with the arguments put in for %1, %2, ...
std::string Substituted(std::string Message, const nlohmann::json &Args) {
  for (size_t I = Args.size(); I > 0; I--) {
    const std::string Mark = "%" + std::to_string(I);
    for (size_t At; (At = Message.find(Mark)) != std::string::npos;)
      Message.replace(At, Mark.size(), Args[I - 1].get<std::string>());
  }
  return Message;
}

// Both registry files against every entry the receiver writes: each
// MessageId resolves (registry prefix, major and minor version, key) to a
// message whose text with the entry's arguments is the entry's Message, and
// neither file defines a message no entry carries.
TEST(BmcMessageRegistry, DefinesEveryMessageIdTheEntriesCarryAsTheyShowIt) {
  std::map<std::string, nlohmann::json> Registries;
  for (const char *Name : {"Corvane.2.0.0.json", "StorageDevice.1.2.1.json"}) {
    const nlohmann::json R = Registry(Name);
    ASSERT_FALSE(R.is_discarded()) << Name;
    EXPECT_EQ(R["@odata.type"].get<std::string>().rfind("#MessageRegistry.v1_", 0), 0u);
    EXPECT_EQ(R["Id"].get<std::string>() + ".json", Name);
    EXPECT_EQ(R["Id"], R["RegistryPrefix"].get<std::string>() + "." + R["RegistryVersion"].get<std::string>());
    Registries[R["RegistryPrefix"]] = R;
  }
  // One report of every kind the decoder knows, two it does not, and every notice.
  const char *Texts[] = {"SecureBoot Verify Fail", "PK Verify Fail", "KEK Verify Fail", "DB Verify Fail",
                         "DBx Verify Fail", "S2 ZC10R777 Mismatch", "S7 DDD Added", "S3 OLD1 Lost",
                         "SN Verify Fail", "GPT Verify Fail", "BootOrder Verify Fail", "", "Reboot \x1b[2J"};
  std::vector<nlohmann::json> Entries;
  for (const char *Text : Texts) {
    const std::vector<uint8_t> Request = bmctest::Report(Text, 1, "7.85");
    bmcreport::DecodedReport Report;
    bmcreport::DecodeReport(Request.data(), Request.size(), &Report);
    Entries.push_back(nlohmann::json::parse(bmcreport::FormatLogEntry(Report, 1, 0)));
  }
  Entries.push_back(nlohmann::json::parse(
      bmcreport::FormatNoticeEntry(bmcreport::Notice::ReportsDropped, {"9", "1", "3", "12", "40"}, "12.1", 0)));
  Entries.push_back(nlohmann::json::parse(bmcreport::FormatNoticeEntry(bmcreport::Notice::SelFull, {"4"}, "4.1", 0)));
  Entries.push_back(
      nlohmann::json::parse(bmcreport::FormatNoticeEntry(bmcreport::Notice::ReportRepeated, {"4", "2"}, "5.1", 0)));
  std::map<std::string, std::set<std::string>> Emitted;
  for (const nlohmann::json &Entry : Entries) {
    const std::string Id = Entry["MessageId"];
    SCOPED_TRACE(Id);
    EXPECT_EQ(Entry["EntryType"], "Event") << "registry look-up is defined for Event entries";
    const size_t First = Id.find('.'), Last = Id.rfind('.');
    ASSERT_TRUE(First != std::string::npos && Last != First);
    const std::string Prefix = Id.substr(0, First), Key = Id.substr(Last + 1);
    ASSERT_TRUE(Registries.count(Prefix)) << Prefix;
    const nlohmann::json &R = Registries[Prefix];
    const std::string Version = R["RegistryVersion"];
    EXPECT_EQ(Id.substr(First + 1, Last - First - 1), Version.substr(0, Version.rfind('.'))) << "Major.Minor";
    Emitted[Prefix].insert(Key);
    ASSERT_TRUE(R["Messages"].contains(Key)) << Key;
    const nlohmann::json &M = R["Messages"][Key];
    EXPECT_EQ(M["NumberOfArgs"], Entry["MessageArgs"].size());
    EXPECT_EQ(M["ParamTypes"].size(), Entry["MessageArgs"].size());
    EXPECT_EQ(Substituted(M["Message"], Entry["MessageArgs"]), Entry["Message"]);
    // DMTF's severity is DMTF's; the project's registry says what its entries say.
    if (Prefix == "Corvane") EXPECT_EQ(M["Severity"], Entry["Severity"]);
  }
  for (const auto &Registry : Registries) {
    std::set<std::string> Defined;
    for (const auto &Item : Registry.second["Messages"].items()) {
      Defined.insert(Item.key());
      const nlohmann::json &M = Item.value();
      for (const char *Field : {"Description", "Message", "Resolution"})
        EXPECT_TRUE(M[Field].is_string() && !M[Field].get<std::string>().empty()) << Item.key() << " " << Field;
      EXPECT_TRUE(M["MessageSeverity"] == "OK" || M["MessageSeverity"] == "Warning" || M["MessageSeverity"] == "Critical");
      for (const nlohmann::json &Type : M["ParamTypes"]) EXPECT_TRUE(Type == "string" || Type == "number");
    }
    EXPECT_EQ(Defined, Emitted[Registry.first]) << "a message no entry gives, or an entry no message defines";
  }
  size_t Count = 0;
  const bmcreport::MessageDefinition *Definitions = bmcreport::MessageDefinitions(&Count);
  size_t Defined = 0;
  for (const auto &Registry : Registries) Defined += Registry.second["Messages"].size();
  EXPECT_EQ(Count, Defined);
  for (size_t I = 0; I < Count; I++) {
    SCOPED_TRACE(Definitions[I].Key);
    const std::string Prefix = std::string(Definitions[I].Prefix).substr(0, std::string(Definitions[I].Prefix).find('.'));
    const nlohmann::json &M = Registries[Prefix]["Messages"][Definitions[I].Key];
    EXPECT_EQ(M["Message"], Definitions[I].Message);
    EXPECT_EQ(M["NumberOfArgs"], Definitions[I].NumberOfArgs);
  }
}

}  // namespace
