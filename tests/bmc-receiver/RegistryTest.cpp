// SPDX-License-Identifier: BSD-2-Clause-Patent
// The message registry shipped with the receiver (Corvane.1.0.0.json)
// against the entries the decoder makes: every MessageId an entry can carry
// is in it with the entry's text, argument count and severity, and it
// defines nothing the decoder never emits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ReportBytes.h"
#include "bmc-report/LogEntry.h"
#include "bmc-report/ReportDecoder.h"

namespace {

nlohmann::json Registry() {
  std::ifstream In(CORVANE_MESSAGE_REGISTRY);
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

TEST(BmcMessageRegistry, DefinesEveryMessageIdTheDecoderEmitsAsTheEntriesShowIt) {
  const nlohmann::json R = Registry();
  ASSERT_FALSE(R.is_discarded()) << CORVANE_MESSAGE_REGISTRY;
  EXPECT_EQ(R["@odata.type"].get<std::string>().rfind("#MessageRegistry.v1_", 0), 0u);
  EXPECT_EQ(R["Id"], "Corvane.1.0.0");
  EXPECT_EQ(R["RegistryPrefix"], "Corvane");
  EXPECT_EQ(R["RegistryVersion"], "1.0.0");
  const nlohmann::json &Messages = R["Messages"];

  // One report of every kind the decoder knows, and two it does not.
  const char *Texts[] = {"SecureBoot Verify Fail", "PK Verify Fail", "KEK Verify Fail", "DB Verify Fail",
                         "DBx Verify Fail", "S2 ZC10R777 Mismatch", "S7 DDD Added", "S3 OLD1 Lost",
                         "GPT Verify Fail", "BootOrder Verify Fail", "", "Reboot \x1b[2J"};
  std::set<std::string> Emitted;
  for (const char *Text : Texts) {
    SCOPED_TRACE(Text);
    const std::vector<uint8_t> Request = bmctest::Report(Text, 1, "7.85");
    bmcreport::DecodedReport Report;
    bmcreport::DecodeReport(Request.data(), Request.size(), &Report);
    const nlohmann::json Entry = nlohmann::json::parse(bmcreport::FormatLogEntry(Report, 1, 0));
    const std::string Id = Entry["MessageId"];
    ASSERT_EQ(Id.rfind("Corvane.1.0.", 0), 0u) << Id;
    const std::string Key = Id.substr(std::string("Corvane.1.0.").size());
    Emitted.insert(Key);
    ASSERT_TRUE(Messages.contains(Key)) << Key;
    const nlohmann::json &M = Messages[Key];
    EXPECT_EQ(M["NumberOfArgs"], Entry["MessageArgs"].size());
    EXPECT_EQ(M["ParamTypes"].size(), Entry["MessageArgs"].size());
    EXPECT_EQ(Substituted(M["Message"], Entry["MessageArgs"]), Entry["Message"]);
    EXPECT_EQ(M["Severity"], Entry["Severity"]);
  }
  std::set<std::string> Defined;
  for (const auto &Item : Messages.items()) {
    Defined.insert(Item.key());
    const nlohmann::json &M = Item.value();
    for (const char *Field : {"Description", "Message", "Severity", "Resolution"})
      EXPECT_TRUE(M[Field].is_string() && !M[Field].get<std::string>().empty()) << Item.key() << " " << Field;
    for (const nlohmann::json &Type : M["ParamTypes"]) EXPECT_TRUE(Type == "string" || Type == "number");
  }
  EXPECT_EQ(Defined, Emitted) << "a message no report gives, or a report no message defines";
  size_t Count = 0;
  const bmcreport::MessageDefinition *Definitions = bmcreport::MessageDefinitions(&Count);
  EXPECT_EQ(Count, Defined.size());
  for (size_t I = 0; I < Count; I++) {
    SCOPED_TRACE(Definitions[I].Key);
    EXPECT_EQ(Messages[Definitions[I].Key]["Message"], Definitions[I].Message);
    EXPECT_EQ(Messages[Definitions[I].Key]["NumberOfArgs"], Definitions[I].NumberOfArgs);
  }
}

}  // namespace
