// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Redfish resources over kept logs, called directly: entries oldest
// first across the rotated files and paged with $top/$skip and nextLink,
// each served as its line stands; a line that is no entry counted, never
// a silent gap; appends, rotations and cut-backs seen on the next request;
// a file that cannot be read answered 500; the log service's state from
// the receiver's state file, "not known" without one; every registry
// published with a Location that serves it; each drive the kept log names
// served at the receiver's paths as its latest entry left it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../bmc-receiver/ReportBytes.h"
#include "RedfishService.h"
#include "bmc-report/LogEntry.h"
#include "bmc-report/ReportDecoder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using redfish::QueryParams;
using redfish::RedfishService;
using redfish::ServiceOptions;

// The tests append "/7" or "?$skip=4" to this path and compare it with the links in replies, so it
// carries no trailing slash.
constexpr const char *kEntries = "/redfish/v1/Managers/bmc/LogServices/EventLog/Entries";

// Returns one log line without its newline: callers add it, and the cut-back test relies on that
// when it computes a file length. "SEL" as Service changes both the path in @odata.id and the
// EntryType.
std::string EntryLine(int Id, const std::string &Service = "EventLog") {
  // The JSON library turns a list of pairs that start with strings into an object. MessageArgs
  // needs Json::array(), since empty braces there would give null instead of an empty list.
  Json J = {{"@odata.id", "/redfish/v1/Managers/bmc/LogServices/" + Service + "/Entries/" + std::to_string(Id)},
            {"@odata.type", "#LogEntry.v1_9_0.LogEntry"},
            {"Id", std::to_string(Id)},
            {"EntryType", Service == "SEL" ? "SEL" : "Event"},
            {"MessageId", "Corvane.1.0.BootOrderChanged"},
            {"MessageArgs", Json::array()},
            {"Message", "boot order changed"},
            {"Severity", "Warning"}};
  // dump() without an indent stays on one line, which a log of one entry per line depends on.
  return J.dump();
}

// The receiver's own line for this report text.
std::string ReportLine(uint32_t Id, const std::string &Text, const bmcreport::EntryContext &Context) {
  // The text becomes request bytes, which are decoded and then formatted, so the drive test reads
  // fields made by the formatter and not JSON typed by hand.
  const std::vector<uint8_t> Request = bmctest::Report(Text, 0x01, "7.85");
  bmcreport::DecodedReport Report;
  bmcreport::DecodeReport(Request.data(), Request.size(), &Report);
  // Works on a copy because callers reuse one Context for several lines; only the record number
  // differs between them. The Ids used here run from 1 to 9, so the cast to 16 bits loses nothing.
  bmcreport::EntryContext C = Context;
  C.SelRecordId = uint16_t(Id);
  // The time rises with the Id: entry 3 gets 1798761603. The newline lets callers join lines with
  // + into a whole file.
  return bmcreport::FormatLogEntry(Report, Id, 1798761600 + Id, C) + "\n";
}

// Gives a test its own directory, log path and error stream. A test writes log files, calls Make
// to build the service, then asks through Get; mService is null until then, so Get must not come
// first.
class RedfishResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep test processes that run at the same time
    // out of each other's files.
    mDir = fs::temp_directory_path() /
           ("redfish-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier run with the same process id could hold rotated files that
    // would be read as part of this test's log.
    fs::remove_all(mDir);
    fs::create_directories(mDir);
    // Only the path is set. No log file exists until the test writes one.
    mLog = (mDir / "events.jsonl").string();
  }
  void TearDown() override { fs::remove_all(mDir); }

  // Replaces the file by default and adds to it with std::ios::app. The temporary stream closes at
  // the end of the statement, so the text is in the file before the next request. Binary mode
  // keeps a newline at one byte.
  void Write(const std::string &Path, const std::string &Text, std::ios::openmode Mode = std::ios::trunc) {
    std::ofstream(Path, std::ios::binary | std::ios::out | Mode) << Text;
  }
  // Ids First..Last, one line each.
  static std::string Lines(int First, int Last, const std::string &Service = "EventLog") {
    std::string Out;
    for (int Id = First; Id <= Last; ++Id) Out += EntryLine(Id, Service) + "\n";
    return Out;
  }
  // Builds a service over mLog and drops the one before, so a reference returned earlier no longer
  // holds. The errors of successive services gather in the same mErrors.
  RedfishService &Make(size_t PageSize = 1000, const std::string &Sel = "", const std::string &Registries = "") {
    ServiceOptions O;
    O.LogPath = mLog;
    O.SelLogPath = Sel;
    O.RegistryDir = Registries;
    O.PageSize = PageSize;
    // The new service is complete before the old one is replaced. If the constructor throws, as
    // the registry test expects, mService keeps the former service.
    mService = std::make_unique<RedfishService>(O, mErrors);
    return *mService;
  }
  // Checks the status, then parses the body without exceptions: a body that is not JSON gives a
  // discarded value, after the status has been compared. Callers that want only the status ignore
  // the result.
  Json Get(const std::string &Path, const QueryParams &Query = {}, int Status = 200) {
    const redfish::Reply R = mService->Get(Path, Query);
    EXPECT_EQ(R.Status, Status) << Path << ": " << R.Body;
    return Json::parse(R.Body, nullptr, false);
  }
  // Keeps the order of Members, so comparing with Range checks the order of the entries as well as
  // which ones are there.
  static std::vector<std::string> Ids(const Json &Collection) {
    std::vector<std::string> Out;
    for (const Json &M : Collection["Members"]) Out.push_back(M["Id"]);
    return Out;
  }
  // A First above Last gives an empty list; the paging cases write 1, 0 for a page with no
  // entries.
  static std::vector<std::string> Range(int First, int Last) {
    std::vector<std::string> Out;
    for (int Id = First; Id <= Last; ++Id) Out.push_back(std::to_string(Id));
    return Out;
  }

  fs::path mDir;
  std::string mLog;
  std::ostringstream mErrors;
  // Declared after mErrors, so it is destroyed first and the stream handed to the service outlives
  // it.
  std::unique_ptr<RedfishService> mService;
};

TEST_F(RedfishResources, EntriesAreOldestFirstAcrossRotatedFilesAndPagedWithTopSkipAndNextLink) {
  // Ids 1-3 in .2, 4-6 in .1, 7-9 in the log itself; .state and .next-id are no rotated files.
  Write(mLog + ".2", Lines(1, 3));
  Write(mLog + ".1", Lines(4, 6));
  Write(mLog, Lines(7, 9));
  Write(mLog + ".next-id", "10\n");
  // With a page size of 2, $top=5 and $skip=1, Id 1 is skipped and 2 and 3 are served. The link
  // then carries $skip=1+2=3 and $top=5-2=3. With a page size of 4 and $skip=8 only Id 9 is left,
  // so there is no link.
  const struct {
    size_t PageSize;
    QueryParams Query;
    int First, Last;    // the Ids served
    const char *Next;   // the nextLink's query, "" for none
  } Cases[] = {
      {1000, {}, 1, 9, ""},
      {4, {}, 1, 4, "?$skip=4"},
      {4, {{"$skip", "4"}}, 5, 8, "?$skip=8"},
      {4, {{"$skip", "8"}}, 9, 9, ""},
      {1000, {{"$top", "2"}, {"$skip", "2"}}, 3, 4, ""},
      {2, {{"$top", "5"}, {"$skip", "1"}}, 2, 3, "?$skip=3&$top=3"},
      {1000, {{"$top", "0"}}, 1, 0, ""},
      {1000, {{"$skip", "9"}}, 1, 0, ""},
      {1000, {{"$skip", "99"}, {"$top", "3"}}, 1, 0, ""},
  };
  for (const auto &C : Cases) {
    // The page size is an option given at construction, so a case needs its own service; the files
    // stay the same throughout.
    Make(C.PageSize);
    const Json J = Get(kEntries, C.Query);
    SCOPED_TRACE(J.dump());
    // The count is that of the whole log and not of the page: it stays 9 with $top=0 or a $skip
    // past the end.
    EXPECT_EQ(J["Members@odata.count"], 9);
    EXPECT_EQ(Ids(J), Range(C.First, C.Last));
    EXPECT_FALSE(J.contains("Oem"));  // the counter file is no rotated log
    // An empty Next means the property must be absent, not present with an empty value.
    if (C.Next[0] == '\0') {
      EXPECT_FALSE(J.contains("Members@odata.nextLink"));
    } else {
      EXPECT_EQ(J["Members@odata.nextLink"], std::string(kEntries) + C.Next);
    }
  }
}

TEST_F(RedfishResources, AnEntryIsServedAsItsLineStandsInTheCollectionAndByItsId) {
  // Key order and spacing the service would not write itself.
  const std::string Line = R"({"Id":"7","@odata.id":"/redfish/v1/Managers/bmc/LogServices/EventLog/Entries/7",  "Zeta":1,"Alpha":[1, 2]})";
  Write(mLog + ".1", Lines(5, 6));
  Write(mLog, Line + "\n");
  Make();
  // Searches the raw body. Parsing it and writing it out again would sort the keys and drop the
  // double space, and so hide a difference.
  EXPECT_NE(mService->Get(kEntries, {}).Body.find(Line), std::string::npos);
  const redfish::Reply One = mService->Get(std::string(kEntries) + "/7", {});
  EXPECT_EQ(One.Status, 200);
  // The body is the line alone, without the newline that ends it in the file.
  EXPECT_EQ(One.Body, Line);
  EXPECT_EQ(Get(std::string(kEntries) + "/5")["Id"], "5");  // from the rotated file
  // Id 8 is one past the newest entry, and the log itself is readable, so the answer is 404 and
  // not 500.
  const Json Missing = Get(std::string(kEntries) + "/8", {}, 404);
  EXPECT_EQ(Missing["error"]["code"], "Base.1.8.ResourceMissingAtURI");
}

TEST_F(RedfishResources, LinesThatAreNoEntryAreCountedInTheReplyAndOnStderrNeverASilentGap) {
  // Four lines: a good entry, an object cut off in the middle, an array, and an empty line. The
  // last three are not entries.
  Write(mLog + ".1", Lines(1, 1) + "{\"Id\":\"2\",\"Mess\n" + "[1,2]\n" + "\n");
  // The second line parses, but its Id is a number and it has no @odata.id.
  Write(mLog, Lines(3, 3) + "{\"Id\":7}\n");
  Make();
  const Json J = Get(kEntries);
  EXPECT_EQ(Ids(J), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(J["Members@odata.count"], 2);
  // Three lines of the rotated file, the empty one included, and one of the log itself make 4.
  EXPECT_EQ(J["Oem"]["Corvane"]["SkippedLines"], 4);
  // A copy, compared below with the stream after further requests. Line numbers in the messages
  // start at 1 in each file.
  const std::string Errors = mErrors.str();
  EXPECT_NE(Errors.find(mLog + ".1 line 2 does not parse as JSON"), std::string::npos) << Errors;
  EXPECT_NE(Errors.find(mLog + ".1 line 3 is not a log entry"), std::string::npos) << Errors;
  EXPECT_NE(Errors.find(mLog + " line 2 is not a log entry"), std::string::npos) << Errors;
  // Reported once per line, not on every request nor after an append.
  Get(kEntries);
  EXPECT_EQ(Errors, mErrors.str());
  Write(mLog, Lines(4, 4), std::ios::app);
  EXPECT_EQ(Ids(Get(kEntries)), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(Errors, mErrors.str());
  // A clean log says nothing of skipped lines.
  Write(mLog + ".1", Lines(1, 1));
  Write(mLog, Lines(3, 3));
  EXPECT_FALSE(Get(kEntries).contains("Oem"));
}

TEST_F(RedfishResources, AppendsRotationsAndCutBacksOfARunningReceiverAreSeenOnTheNextRequest) {
  Write(mLog, Lines(1, 2));
  Make();
  EXPECT_EQ(Ids(Get(kEntries)), Range(1, 2));
  Write(mLog, Lines(3, 3), std::ios::app);
  EXPECT_EQ(Ids(Get(kEntries)), Range(1, 3));
  // The receiver's rotation: the log renamed to .1, a new one started.
  fs::rename(mLog, mLog + ".1");
  // At this moment no file has the log's own name, and the three entries come from .1 alone.
  EXPECT_EQ(Ids(Get(kEntries)), Range(1, 3));
  Write(mLog, Lines(4, 4));
  EXPECT_EQ(Ids(Get(kEntries)), Range(1, 4));
  // Id 2 has moved to another file since the first request, so a lookup that still used its old
  // place would fail.
  EXPECT_EQ(Get(std::string(kEntries) + "/2")["Id"], "2");
  // A failed write cut back to the last whole line.
  Write(mLog, Lines(5, 5), std::ios::app);
  EXPECT_EQ(Ids(Get(kEntries)), Range(1, 5));
  // The length of the line for Id 4 plus its newline, which removes exactly the line of Id 5. The
  // file is now shorter than at the last request, though its beginning is the same.
  fs::resize_file(mLog, EntryLine(4).size() + 1);
  EXPECT_EQ(Ids(Get(kEntries)), Range(1, 4));
  // The oldest file dropped by the rotation's bound.
  fs::remove(mLog + ".1");
  EXPECT_EQ(Ids(Get(kEntries)), Range(4, 4));
  // No log yet at all: an empty collection, not an error.
  fs::remove(mLog);
  EXPECT_EQ(Get(kEntries)["Members@odata.count"], 0);
}

TEST_F(RedfishResources, ALogFileThatCannotBeReadIsAnErrorNotAnEmptyOrShortLog) {
  Write(mLog, Lines(2, 2));
  // A directory cannot be read as a file by any user, while removed permission bits would not stop
  // a test run as root.
  fs::create_directory(mLog + ".1");  // where the older entries should be
  Make();
  const Json J = Get(kEntries, {}, 500);
  EXPECT_NE(J["error"]["message"].get<std::string>().find(mLog + ".1: not a regular file"), std::string::npos)
      << J.dump();
  // Entry 2 lies in the file that can be read, yet asking for it gives 500 too: one unreadable
  // file fails lookups by Id as well as the collection.
  Get(std::string(kEntries) + "/2", {}, 500);
  // Said on stderr once, not on every request.
  const std::string Errors = mErrors.str();
  EXPECT_NE(Errors.find(mLog + ".1: not a regular file: its entries are answered 500"), std::string::npos) << Errors;
  // The first and the last place of the text are the same only if it occurs once, although two
  // requests have failed by now.
  EXPECT_EQ(Errors.find("answered 500"), Errors.rfind("answered 500")) << Errors;
}

TEST_F(RedfishResources, LogServiceShowsFullOrNotFromTheStateFileAndSaysWhenNothingIsKnown) {
  const std::string Uri = "/redfish/v1/Managers/bmc/LogServices/";
  // Health set to nullptr also stands for an unknown state: such a case expects StateKnown false
  // and a Note. Where the state is known, Full being true or 12 dropped entries gives "Warning",
  // and neither gives "OK". A state that holds only SEL leaves EventLog unknown.
  const struct {
    const char *State;  // nullptr: no state file
    const char *Service;
    const char *Policy;
    const char *Health;  // nullptr: no Health
  } Cases[] = {
      {nullptr, "EventLog", "Unknown", nullptr},
      {"not json", "EventLog", "Unknown", nullptr},
      {R"({"SEL":{"OverWritePolicy":"NeverOverWrites","Full":true}})", "EventLog", "Unknown", nullptr},
      {R"({"EventLog":{"OverWritePolicy":"WrapsWhenFull","Full":false,"DroppedEntries":0}})", "EventLog",
       "WrapsWhenFull", "OK"},
      {R"({"EventLog":{"OverWritePolicy":"WrapsWhenFull","Full":true,"DroppedEntries":0}})", "EventLog",
       "WrapsWhenFull", "Warning"},
      {R"({"EventLog":{"OverWritePolicy":"WrapsWhenFull","Full":false,"DroppedEntries":12,"LastDropped":"2027-01-01T00:00:00Z"}})",
       "EventLog", "WrapsWhenFull", "Warning"},
      {R"({"EventLog":{"Full":false},"SEL":{"OverWritePolicy":"NeverOverWrites","Full":true}})", "SEL",
       "NeverOverWrites", "Warning"},
      {R"({"EventLog":{"Full":false},"SEL":{"OverWritePolicy":"NeverOverWrites","Full":false}})", "SEL",
       "NeverOverWrites", "OK"},
  };
  for (const auto &C : Cases) {
    // Clears the state of the case before, so that a case without a state file may stand anywhere
    // in the table.
    fs::remove(mLog + ".state");
    if (C.State != nullptr) Write(mLog + ".state", C.State);
    // The SEL path is given in each round because the last two cases ask for that service. Both
    // services read the one state file beside the event log, each under its own name.
    Make(1000, (mDir / "sel.jsonl").string());
    const Json J = Get(Uri + C.Service);
    SCOPED_TRACE(J.dump());
    EXPECT_EQ(J["OverWritePolicy"], C.Policy);
    EXPECT_EQ(J["Entries"]["@odata.id"], Uri + C.Service + "/Entries");
    EXPECT_EQ(J["Oem"]["Corvane"]["StateKnown"], C.Health != nullptr);
    if (C.Health == nullptr) {
      EXPECT_FALSE(J["Status"].contains("Health"));
      EXPECT_NE(J["Oem"]["Corvane"]["Note"].get<std::string>().find("not known"), std::string::npos);
    } else {
      EXPECT_EQ(J["Status"]["Health"], C.Health);
    }
  }
  // How many were dropped and when, as the receiver says.
  Write(mLog + ".state", R"({"EventLog":{"Full":false,"DroppedEntries":12,"LastDropped":"2027-01-01T00:00:00Z"}})");
  // No new service is made: the one from the last case must read the changed state file on this
  // request.
  const Json Dropped = Get(Uri + "EventLog")["Oem"]["Corvane"];
  EXPECT_EQ(Dropped["DroppedEntries"], 12);
  EXPECT_EQ(Dropped["LastDropped"], "2027-01-01T00:00:00Z");
}

TEST_F(RedfishResources, TheSelLogIsASecondLogServiceOnlyWhenGiven) {
  const std::string Sel = (mDir / "sel.jsonl").string();
  // Id 1 is in both logs. The EntryType checks below show that the entries come from the SEL files
  // and not from the event log.
  Write(Sel + ".1", Lines(1, 1, "SEL"));
  Write(Sel, Lines(2, 3, "SEL"));
  Write(mLog, Lines(1, 1));
  Make(1000, Sel);
  const Json Services = Get("/redfish/v1/Managers/bmc/LogServices");
  EXPECT_EQ(Services["Members@odata.count"], 2);
  const Json J = Get("/redfish/v1/Managers/bmc/LogServices/SEL/Entries");
  EXPECT_EQ(Ids(J), Range(1, 3));
  EXPECT_EQ(J["Members"][0]["EntryType"], "SEL");
  EXPECT_EQ(Get("/redfish/v1/Managers/bmc/LogServices/SEL/Entries/3")["EntryType"], "SEL");
  // The SEL files are still on disk, but without the option the service neither lists that log nor
  // answers for it.
  Make();
  EXPECT_EQ(Get("/redfish/v1/Managers/bmc/LogServices")["Members@odata.count"], 1);
  Get("/redfish/v1/Managers/bmc/LogServices/SEL/Entries", {}, 404);
}

TEST_F(RedfishResources, EveryRegistryIsPublishedWithALocationThatServesItsFile) {
  const fs::path Dir = mDir / "registry";
  fs::create_directories(Dir);
  // The registries the receiver's entries name, as published.
  fs::copy_file(CORVANE_MESSAGE_REGISTRY, Dir / "Corvane.2.0.0.json");
  fs::copy_file(CORVANE_STORAGE_REGISTRY, Dir / "StorageDevice.1.2.1.json");
  // Does not end in .json, so it must neither be published, which would make the count 3, nor stop
  // the start as Broken.json does below.
  Write((Dir / "README.txt").string(), "not a registry");
  Make(1000, "", Dir.string());
  const Json Collection = Get("/redfish/v1/Registries");
  // An assertion that ends the test, because the loop below reads members 0 and 1.
  ASSERT_EQ(Collection["Members@odata.count"], 2);
  // Registry is the Id without the last part of its version: "StorageDevice.1.2.1" gives
  // "StorageDevice.1.2". The rows are in the order in which the collection must list them.
  const struct {
    const char *Id, *Registry;
  } Expected[] = {{"Corvane.2.0.0", "Corvane.2.0"}, {"StorageDevice.1.2.1", "StorageDevice.1.2"}};
  for (size_t I = 0; I < 2; ++I) {
    const std::string Uri = Collection["Members"][I]["@odata.id"];
    const Json File = Get(Uri);
    EXPECT_EQ(File["Id"], Expected[I].Id);
    EXPECT_EQ(File["Registry"], Expected[I].Registry);
    EXPECT_EQ(File["Languages"], Json::array({"en"}));
    // Follows the Uri from the reply instead of building it here, then compares the body with the
    // file byte for byte.
    const redfish::Reply Served = mService->Get(File["Location"][0]["Uri"], {});
    EXPECT_EQ(Served.Status, 200);
    std::ifstream In(Dir / (std::string(Expected[I].Id) + ".json"), std::ios::binary);
    EXPECT_EQ(Served.Body, std::string(std::istreambuf_iterator<char>(In), {}));
  }
  // A file there that is no message registry stops the start.
  Write((Dir / "Broken.json").string(), R"({"Id":"Broken"})");
  EXPECT_THROW(Make(1000, "", Dir.string()), redfish::RegistryError);
  // A directory that is named but missing is an error, while an empty name is accepted and gives
  // an empty collection, as the service root test shows.
  EXPECT_THROW(Make(1000, "", (mDir / "missing").string()), redfish::RegistryError);
}

TEST_F(RedfishResources, ResourcesLinkUpFromTheServiceRootAndUnknownPathsOrQueriesAreRefused) {
  Write(mLog, Lines(1, 1));
  Make();
  const Json Root = Get("/redfish/v1/");
  EXPECT_FALSE(Root["RedfishVersion"].get<std::string>().empty());
  EXPECT_EQ(Get("/redfish")["v1"], "/redfish/v1/");
  // From here the paths come out of the replies before them, so a broken link at one level fails
  // the levels below it.
  const std::string Managers = Root["Managers"]["@odata.id"];
  const std::string Manager = Get(Managers)["Members"][0]["@odata.id"];
  const std::string LogServices = Get(Manager)["LogServices"]["@odata.id"];
  const std::string EventLog = Get(LogServices)["Members"][0]["@odata.id"];
  EXPECT_EQ(Get(EventLog)["Entries"]["@odata.id"], kEntries);
  const std::string Systems = Root["Systems"]["@odata.id"];
  EXPECT_EQ(Get(Get(Systems)["Members"][0]["@odata.id"])["@odata.id"], "/redfish/v1/Systems/system");
  EXPECT_EQ(Get(Root["Registries"]["@odata.id"])["Members@odata.count"], 0);
  // Near misses: an unknown collection, a known name with one character more, the bare root, and a
  // segment below an existing entry.
  for (const char *Path : {"/redfish/v1/Chassis", "/redfish/v1/Managers/bmc2", "/", "/redfish/v1/Managers/bmc/LogServices/EventLog/Entries/1/x"})
    EXPECT_EQ(Get(Path, {}, 404)["error"]["code"], "Base.1.8.ResourceMissingAtURI") << Path;
  // A minus sign, a letter, an empty value, an exponent and a number too large for 32 bits are
  // answered 400, not taken as zero or as no limit.
  for (const char *Bad : {"-1", "x", "", "1e3", "9999999999"})
    Get(kEntries, {{"$top", Bad}}, 400);
  // An option that the service does not offer gets 501, which sets it apart from a known option
  // with a bad value.
  Get(kEntries, {{"$filter", "Id eq '1'"}}, 501);
  const redfish::Reply Refused = RedfishService::MethodNotAllowed("PATCH", kEntries);
  EXPECT_EQ(Refused.Status, 405);
  EXPECT_EQ(Json::parse(Refused.Body)["error"]["code"], "Base.1.8.GeneralError");
}

// The Storage lists the drives the kept log names under the receiver's
// storage path, each as its latest entry left it (its location from the
// latest DriveInserted/DriveRemoved); a drive of another path, a slot
// never named, or one whose entries were dropped is not made up; a log
// that cannot be read is an error, not an empty Storage.
TEST_F(RedfishResources, EachDriveIsItsSlotsLatestEntryAtTheReceiversPathsAndNothingElse) {
  // An empty System or Storage keeps the default. Without a Storage path the controller number
  // ends the path, so 4 gives ".../Storage/4". The "paths" row has a slash at the end of System
  // that must not appear in SystemUri.
  const struct {
    const char *Name, *System;
    unsigned Controller;
    const char *Storage, *SystemUri, *StorageUri;
  } Cases[] = {
      {"defaults", "", 0, "", "/redfish/v1/Systems/system", "/redfish/v1/Systems/system/Storage/0"},
      {"controller", "", 4, "", "/redfish/v1/Systems/system", "/redfish/v1/Systems/system/Storage/4"},
      {"paths", "/redfish/v1/Systems/srv42/", 0, "/redfish/v1/Chassis/c1/Storage/RAID", "/redfish/v1/Systems/srv42",
       "/redfish/v1/Chassis/c1/Storage/RAID"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Context describes the receiver's own paths and must agree with the service options set
    // below; Other puts a drive under a storage path that this service does not serve.
    bmcreport::EntryContext Context, Other;
    // Removes the slash at the end, so the log lines have the plain path while the service gets
    // the one with the slash. For an empty System the default in Context stays.
    if (*Case.System != 0) Context.System = std::string(Case.System).substr(0, std::strlen(Case.System) - 1);
    Context.Controller = uint8_t(Case.Controller);
    Context.Storage = Case.Storage;
    Other.Storage = "/redfish/v1/Systems/elsewhere/Storage/9";
    // A change of a kind the receiver does not write says nothing of the slot.
    Json Unknown = Json::parse(ReportLine(9, "S2 TWO Added", Context));
    Unknown["Oem"]["Corvane"]["Kind"] = "moved";
    // Slot 7 is added by entry 1 and lost by entry 6, so it ends as Absent. Slot 3 loses OLD in
    // entry 2 and shows NEW in entry 3, so it ends as replaced. Entries 4 and 5 name no slot.
    Write(mLog + ".1", ReportLine(1, "S7 AAA Added", Context) + ReportLine(2, "S3 OLD Lost", Context));
    Write(mLog, ReportLine(3, "S3 NEW Mismatch", Context) + ReportLine(4, "DB Verify Fail", Context) +
                    ReportLine(5, "SN Verify Fail", Context) + ReportLine(6, "S7 AAA Lost", Context) +
                    ReportLine(7, "S10 TEN Added", Context) + ReportLine(8, "S8 ELSE Added", Other) +
                    Unknown.dump() + "\n");
    ServiceOptions O;
    O.LogPath = mLog;
    O.System = Case.System[0] != 0 ? Case.System : O.System;
    O.Controller = Case.Controller;
    O.Storage = Case.Storage;
    // Built directly, as Make has no parameters for the system, controller and storage.
    mService = std::make_unique<RedfishService>(O, mErrors);

    const std::string Storage = Case.StorageUri, Drives = Storage + "/Drives/";
    const Json System = Get(Case.SystemUri);
    EXPECT_EQ(Get(System["Storage"]["@odata.id"])["Members"], Json::array({{{"@odata.id", Storage}}}));
    const Json S = Get(Storage);
    EXPECT_EQ(S["@odata.id"], Storage);
    // Slots are ordered as numbers: 3, 7, 10. Ordered as text, 10 would come first.
    EXPECT_EQ(S["Drives"], Json::array({{{"@odata.id", Drives + "3"}}, {{"@odata.id", Drives + "7"}},
                                        {{"@odata.id", Drives + "10"}}}));
    const std::string Controller = "Controller " + std::to_string(Case.Controller) + " Slot ";
    const struct {
      const char *Slot, *State, *Serial, *Change, *Entry;
      bool Located;
    } Expected[] = {{"3", "Enabled", "NEW", "replaced", "3", true},
                    {"7", "Absent", "AAA", "lost", "6", true},
                    {"10", "Enabled", "TEN", "added", "7", true}};
    for (const auto &E : Expected) {
      SCOPED_TRACE(E.Slot);
      const Json D = Get(Drives + E.Slot);
      EXPECT_EQ(D["@odata.id"], Drives + E.Slot);
      EXPECT_EQ(D["Id"], E.Slot);
      EXPECT_EQ(D["Status"]["State"], E.State);
      EXPECT_EQ(D["Oem"]["Corvane"]["LastReportedSerial"], E.Serial);
      EXPECT_EQ(D["Oem"]["Corvane"]["LastChange"], E.Change);
      EXPECT_EQ(D["Oem"]["Corvane"]["LastEntry"]["@odata.id"], std::string(kEntries) + "/" + E.Entry);
      EXPECT_EQ(D["PhysicalLocation"]["PartLocation"]["ServiceLabel"], Controller + E.Slot) << D.dump();
    }
    // In turn: a slot seen only under the other storage path, one named only by the unknown kind
    // of change, a segment too many, and the foreign path itself.
    for (const std::string &Missing : {Drives + "8", Drives + "2", Drives + "3/x", Other.Storage + "/Drives/8"})
      Get(Missing, {}, 404);
    // Slot 3's location came from entry 2: with that file dropped, it is not known.
    fs::remove(mLog + ".1");
    const Json Three = Get(Drives + "3");
    EXPECT_EQ(Three["Status"]["State"], "Enabled");
    EXPECT_FALSE(Three.contains("PhysicalLocation")) << Three.dump();
    EXPECT_FALSE(Three.contains("Location")) << Three.dump();
    fs::create_directory(mLog + ".1");
    EXPECT_NE(Get(Storage, {}, 500)["error"]["message"].get<std::string>().find("not a regular file"), std::string::npos);
    Get(Drives + "3", {}, 500);
    // Removes the directory put there above. It has to go, since the next case writes a regular
    // file under this name.
    fs::remove(mLog + ".1");
    fs::remove(mLog);
    EXPECT_EQ(Get(Storage)["Drives"], Json::array()) << "no log yet: no drives";
  }
}

}  // namespace
