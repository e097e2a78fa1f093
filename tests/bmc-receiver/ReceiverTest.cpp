// SPDX-License-Identifier: BSD-2-Clause-Patent
// The receiver apart from the simulator: the answer says where a report is
// stored (log, SEL, both, nowhere), a failed write leaves whole lines only,
// the log is rotated at its bound, numbers go on across rotation and
// restarts and follow the SEL's record numbers, bad files are refused at
// start, malformed requests do not use up refusals, and the option string.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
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

// A file that cannot be opened gives an empty vector, just like an empty file, so tests that need
// the log to be absent ask fs::exists instead.
std::vector<std::string> Lines(const fs::path &Path) {
  std::vector<std::string> Out;
  std::ifstream In(Path);
  std::string Line;
  while (std::getline(In, Line)) Out.push_back(Line);
  return Out;
}

// The lines of reports, without the receiver's notices.
std::vector<std::string> Reports(const fs::path &Path) {
  std::vector<std::string> Out;
  for (const std::string &Line : Lines(Path))
    if (Line.find("\"Notice\":true") == std::string::npos) Out.push_back(Line);
  return Out;
}

// An entry's Id in order: "17" is (17, 0), a notice's "17.2" is (17, 2).
std::pair<uint32_t, uint32_t> IdKey(const std::string &Id) {
  const size_t Dot = Id.find('.');
  return {static_cast<uint32_t>(std::stoul(Id)), Dot == std::string::npos ? 0 : std::stoul(Id.substr(Dot + 1))};
}

std::string ReadAll(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// A SEL of Room records whose numbers start at First, as ipmi_sim's does.
class FakeSel : public bmcreceiver::SelStore {
 public:
  FakeSel(unsigned Room, uint16_t First = 1) : mRoom(Room), mNext(First) {}
  bool Add(const uint8_t Event[bmcreport::kSelEventSize], uint16_t *RecordId) override {
    if (Records.size() >= mRoom) return false;
    Records.emplace_back(Event, Event + bmcreport::kSelEventSize);
    *RecordId = mNext;
    Ids.push_back(mNext);
    mNext = static_cast<uint16_t>(mNext == 0xFFFF ? 1 : mNext + 1);
    return true;
  }
  std::vector<Bytes> Records;
  std::vector<uint16_t> Ids;

 private:
  unsigned mRoom;
  uint16_t mNext;
};

// Files past Limit bytes cannot grow while it lives: a write that crosses
// it is cut short (EFBIG), as on a full filesystem.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t Limit) {
    mOldHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &mOld);
    rlimit New = mOld;
    New.rlim_cur = Limit;
    setrlimit(RLIMIT_FSIZE, &New);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &mOld);
    signal(SIGXFSZ, mOldHandler);
  }

 private:
  rlimit mOld{};
  void (*mOldHandler)(int);
};

class Receiver : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("bmc-receiver-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mDir);
    fs::create_directories(mDir);
  }
  void TearDown() override {
    fs::permissions(mDir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(mDir);
  }

  // The tests send one report over and over: each its own boot's group
  // (group-gap=0), so none is merged, unless Extra says otherwise.
  bmcreceiver::ReceiverOptions Options(const std::string &Extra = "", bool WithLog = true) {
    bmcreceiver::ReceiverOptions O;
    std::string Error;
    const std::string Gap = Extra.find("group-gap=") == std::string::npos ? "group-gap=0 " : "";
    const std::string Text = (WithLog ? "log=" + Log().string() + " " : "") + Gap + Extra;
    EXPECT_TRUE(bmcreceiver::ParseReceiverOptions(Text.c_str(), &O, &Error)) << Error;
    return O;
  }
  // A receiver started on these options, its diagnostics kept in mSaid.
  std::unique_ptr<bmcreceiver::ReportReceiver> Started(const bmcreceiver::ReceiverOptions &O) {
    auto R = std::make_unique<bmcreceiver::ReportReceiver>(O);
    R->SetDiagnostics([this](const std::string &Text) { mSaid.push_back(Text); });
    std::string Error;
    EXPECT_TRUE(R->Start(&Error)) << Error;
    return R;
  }
  bool Said(const std::string &Part) const {
    for (const std::string &Line : mSaid)
      if (Line.find(Part) != std::string::npos) return true;
    return false;
  }
  fs::path Log() const { return mDir / "events.jsonl"; }
  fs::path mDir;
  std::vector<std::string> mSaid;
};

TEST_F(Receiver, MalformedRequestsAreAnsweredAsSuchAndDoNotUseUpRefusals) {
  auto R = Started(Options("refuse=2 refuse-code=0xC3"));
  FakeSel Sel(10);
  const Bytes Good = Report("S3 SAS-B0005 Mismatch");
  Bytes BadHeader = Good;
  BadHeader[3] = 0x02;
  const Bytes Short(50, 0x01);
  const struct {
    const Bytes *Data;
    uint8_t Answer;
  } Sequence[] = {{&Short, 0xC7}, {&Good, 0xC3}, {&BadHeader, 0xCC}, {&Good, 0xC3}, {&Short, 0xC7}, {&Good, 0x00}};
  for (const auto &Step : Sequence) {
    const bmcreceiver::ReceiveOutcome Out = R->Receive(Step.Data->data(), Step.Data->size(), 0, &Sel);
    EXPECT_EQ(Out.Completion, Step.Answer);
    EXPECT_EQ(Out.Store, Step.Answer == 0);
  }
  EXPECT_EQ(R->Receive(nullptr, 0, 0, &Sel).Completion, 0xC7);
  EXPECT_EQ(Sel.Records.size(), 1u);
  ASSERT_EQ(Lines(Log()).size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(Lines(Log())[0])["Id"], "1");
  EXPECT_TRUE(Said("refused a 50-byte report with 0xC7: request is not 107 bytes"));
  EXPECT_TRUE(Said("refused a report with 0xC3 as told (refuse=2, 0 left)"));
  EXPECT_TRUE(Said("0xCC: header bytes"));
}

// Where a report ends, and what the host is answered: 0x00 when the log
// line or the SEL record holds it, an error (so the host tries again) only
// when nothing does.
TEST_F(Receiver, TheAnswerSaysWhereTheReportIsStored) {
  struct Case {
    const char *Name;
    bool WithLog;
    bool LogFails;
    unsigned SelRoom;
    uint8_t Answer;
    bool InSel;
    bool InLog;
  };
  const Case Cases[] = {
      {"log and SEL", true, false, 5, 0x00, true, true},
      {"SEL full: log only", true, false, 0, 0x00, false, true},
      {"log write fails: SEL only", true, true, 5, 0x00, true, false},
      {"log fails, SEL full: nowhere", true, true, 0, 0xFF, false, false},
      {"no log: SEL", false, false, 5, 0x00, true, false},
      {"no log, SEL full: nowhere", false, false, 0, 0xC4, false, false},
  };
  const Bytes Good = Report("GPT Verify Fail");
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    fs::remove(Log());
    mSaid.clear();
    auto R = Started(Options("id-file=" + (mDir / "next-id").string(), C.WithLog));
    FakeSel Sel(C.SelRoom);
    // One report that fits, then (when the log is to fail) a file-size
    // limit right where the second line would go.
    ASSERT_EQ(R->Receive(Good.data(), Good.size(), 0, C.SelRoom ? &Sel : nullptr).Completion, 0);
    const std::string Before = C.WithLog ? ReadAll(Log()) : "";
    bmcreceiver::ReceiveOutcome Out;
    {
      std::unique_ptr<FileSizeLimit> Limit;
      if (C.LogFails) Limit = std::make_unique<FileSizeLimit>(Before.size() + 100);
      Out = R->Receive(Good.data(), Good.size(), 0, &Sel);
    }
    EXPECT_EQ(Out.Completion, C.Answer);
    EXPECT_EQ(Out.Store, C.InSel);
    EXPECT_EQ(Out.Logged, C.InLog);
    EXPECT_EQ(Sel.Records.size(), C.SelRoom ? 1u + C.InSel : 0u);
    if (!C.WithLog) continue;
    const std::string After = ReadAll(Log());
    ASSERT_FALSE(After.empty());
    EXPECT_EQ(After.back(), '\n') << "only whole lines";
    if (!C.InLog) {
      EXPECT_EQ(After, Before) << "the cut-short line was cut back";
      EXPECT_TRUE(Said("write failed"));
      EXPECT_TRUE(Said("cut back to its last whole line"));
    } else {
      const nlohmann::json Last = nlohmann::json::parse(Reports(Log()).back());
      EXPECT_EQ(Last["Oem"]["Corvane"]["SelFull"], !C.InSel);
    }
    if (!C.InSel && C.InLog) EXPECT_TRUE(Said("SEL is full"));
    if (C.Answer != 0) EXPECT_TRUE(Said("stored nowhere"));
  }
}

TEST_F(Receiver, AfterAFailedWriteTheNextLineIsWholeAndTheSelFullWarningComesOnce) {
  auto R = Started(Options());
  FakeSel Sel(1);
  const Bytes Good = Report("BootOrder Verify Fail");
  R->Receive(Good.data(), Good.size(), 0, &Sel);
  {
    FileSizeLimit Limit(fs::file_size(Log()) + 300);
    EXPECT_EQ(R->Receive(Good.data(), Good.size(), 0, &Sel).Completion, 0xFF);
  }
  // The write that failed says why, after the short one that preceded it.
  EXPECT_TRUE(Said("write failed (File too large): cut back to its last whole line"));
  for (int I = 0; I < 2; I++) EXPECT_EQ(R->Receive(Good.data(), Good.size(), 0, &Sel).Completion, 0x00);
  std::vector<std::string> All = Lines(Log());
  ASSERT_EQ(All.size(), 3u);
  for (const std::string &Line : All) EXPECT_FALSE(nlohmann::json::parse(Line, nullptr, false).is_discarded()) << Line;
  int Warnings = 0;
  for (const std::string &Line : mSaid) Warnings += Line.find("SEL is full") != std::string::npos;
  EXPECT_EQ(Warnings, 1);
  EXPECT_EQ(nlohmann::json::parse(All[2])["Id"], "3") << "the report stored nowhere used no number";
}

TEST_F(Receiver, TheLogIsRotatedAtItsBoundAndNumbersGoOnAcrossRotationAndRestarts) {
  const bmcreceiver::ReceiverOptions O = Options("log-max-size=4096 log-keep=2");
  const Bytes Good = Report("S12 ABCDEFGHIJKLMNOPQRST Mismat");
  uint32_t Last = 0;
  {
    auto R = Started(O);
    for (int I = 0; I < 20; I++) ASSERT_EQ(R->Receive(Good.data(), Good.size(), 0).Completion, 0);
    Last = R->NextId() - 1;
  }
  EXPECT_TRUE(Said("rotated to " + Log().string() + ".1, keeping 2"));
  EXPECT_TRUE(fs::exists(Log().string() + ".2"));
  EXPECT_FALSE(fs::exists(Log().string() + ".3"));
  std::pair<uint32_t, uint32_t> Previous{0, 0};
  for (const std::string &Name : {Log().string() + ".2", Log().string() + ".1", Log().string()}) {
    EXPECT_LE(fs::file_size(Name), 4096u) << Name;
    for (const std::string &Line : Lines(Name)) {
      const std::pair<uint32_t, uint32_t> Id = IdKey(nlohmann::json::parse(Line)["Id"]);
      EXPECT_GT(Id, Previous);
      Previous = Id;
    }
  }
  EXPECT_EQ(Previous.first, Last);

  // An operator's own rotation, then a restart: numbering goes on from the
  // counter. Without the counter, from the newest file's last line.
  fs::rename(Log(), Log().string() + ".1");
  EXPECT_EQ(Started(O)->NextId(), Last + 1);
  fs::remove(Log().string() + ".next-id");
  EXPECT_EQ(Started(O)->NextId(), Last + 1);
  // A rotated file is only read: an unfinished line at its end is passed
  // over, not cut off.
  {
    std::ofstream Torn(Log().string() + ".1", std::ios::app);
    Torn << "{\"Id\":\"99999";
  }
  const auto RotatedSize = fs::file_size(Log().string() + ".1");
  EXPECT_EQ(Started(O)->NextId(), Last + 1);
  EXPECT_EQ(fs::file_size(Log().string() + ".1"), RotatedSize);
  // A line left unfinished by a crash is cut off at start.
  {
    std::ofstream Torn(Log(), std::ios::app);
    Torn << "{\"@odata.id\":\"/redfish/v1/Managers/bmc/LogServices/EventLog/En";
  }
  auto AfterCrash = Started(O);
  EXPECT_TRUE(Said("cut off an unfinished last line"));
  AfterCrash->Receive(Good.data(), Good.size(), 0);
  for (const std::string &Line : Lines(Log())) EXPECT_FALSE(nlohmann::json::parse(Line, nullptr, false).is_discarded());
  EXPECT_EQ(nlohmann::json::parse(Lines(Log()).back())["Id"], std::to_string(Last + 1));
}

// The entry's low 16 bits are its SEL record's number, past 65,535 too;
// numbers are never given twice.
TEST_F(Receiver, EntryNumbersFollowTheSelRecordNumbersPast65535) {
  {
    std::ofstream Counter(Log().string() + ".next-id");
    Counter << "65533\n";
  }
  auto R = Started(Options());
  EXPECT_EQ(R->NextId(), 65533u);
  FakeSel Sel(10, 0xFFFD);
  const Bytes Good = Report("DB Verify Fail");
  std::vector<uint32_t> Ids;
  for (int I = 0; I < 4; I++) Ids.push_back(R->Receive(Good.data(), Good.size(), 0, &Sel).Id);
  EXPECT_EQ(Ids, (std::vector<uint32_t>{65533, 65534, 65535, 65537}));
  for (size_t I = 0; I < Ids.size(); I++) EXPECT_EQ(Ids[I] & 0xFFFF, Sel.Ids[I]);
  EXPECT_EQ(ReadAll(Log().string() + ".next-id"), "65538\n");
  const nlohmann::json Last = nlohmann::json::parse(Lines(Log()).back());
  EXPECT_EQ(Last["Id"], "65537");
  EXPECT_EQ(Last["Oem"]["Corvane"]["SelRecordId"], 1);
  // A SEL that went its own way (cleared: numbers from 1 again) does not
  // bring an old number back.
  FakeSel Cleared(10, 1);
  EXPECT_EQ(R->Receive(Good.data(), Good.size(), 0, &Cleared).Id, 131073u);
}

TEST_F(Receiver, BadFilesAreRefusedAtStartNamingThePath) {
  fs::create_directories(mDir / "dir.jsonl");
  mkfifo((mDir / "fifo.jsonl").c_str(), 0644);
  fs::create_symlink(mDir / "target.jsonl", mDir / "link.jsonl");
  {
    std::ofstream Counter(mDir / "bad-counter");
    Counter << "many\n";
  }
  fs::create_directories(mDir / "ro");
  fs::permissions(mDir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string Options;
    std::string Says;
  };
  std::vector<Case> Cases = {
      {"log=" + (mDir / "missing" / "events.jsonl").string(), "No such file or directory"},
      {"log=" + (mDir / "dir.jsonl").string(), "is not a regular file"},
      {"log=" + (mDir / "fifo.jsonl").string(), "is a FIFO"},
      {"log=" + (mDir / "link.jsonl").string(), "is a symbolic link"},
      {"log=" + Log().string() + " id-file=" + (mDir / "bad-counter").string(), "does not hold the next entry number"},
  };
  if (geteuid() != 0) Cases.push_back({"log=" + (mDir / "ro" / "events.jsonl").string(), "is not writable"});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Options);
    bmcreceiver::ReceiverOptions O;
    std::string Error;
    ASSERT_TRUE(bmcreceiver::ParseReceiverOptions(C.Options.c_str(), &O, &Error)) << Error;
    bmcreceiver::ReportReceiver R(O);
    EXPECT_FALSE(R.Start(&Error));
    EXPECT_NE(Error.find(C.Says), std::string::npos) << Error;
    const std::string Path = C.Options.substr(C.Options.rfind('=') + 1);
    EXPECT_NE(Error.find(Path), std::string::npos) << Error;
  }
  EXPECT_FALSE(fs::exists(mDir / "target.jsonl")) << "nothing written through the link";
}

TEST(ReceiverOptions, ParsesWhatLoadlibGivesAndRefusesTheRest) {
  bmcreceiver::ReceiverOptions O;
  std::string Error;
  ASSERT_TRUE(bmcreceiver::ParseReceiverOptions(nullptr, &O, &Error));
  EXPECT_EQ(O.Refusals, 0u);
  EXPECT_TRUE(O.LogPath.empty());
  EXPECT_TRUE(O.IdFile.empty());
  EXPECT_EQ(O.LogMaxSize, 256u * 1024);
  EXPECT_EQ(O.LogKeep, 3u);
  EXPECT_EQ(O.LogService, "/redfish/v1/Managers/bmc/LogServices/EventLog");
  ASSERT_TRUE(bmcreceiver::ParseReceiverOptions(
      "  log=/var/log/my\\ bmc\\\\x.jsonl refuse=4 refuse-code=0xc0 log-max-size=64K log-keep=0 "
      "log-service=/redfish/v1/Systems/1/LogServices/Log sel-log=/var/log/sel.jsonl controller=2 group-gap=0 "
      "system-guid=A1234567-89ab-cdef-a123-456789abcdef serial=SRV\\ 7 syslog=unix:/run/bmc.sock ",
      &O, &Error));
  EXPECT_EQ(O.SelLogPath, "/var/log/sel.jsonl");
  EXPECT_EQ(O.Controller, 2);
  EXPECT_EQ(O.GroupGap, 0u);
  EXPECT_EQ(O.SystemGuid, "A1234567-89ab-cdef-a123-456789abcdef");
  EXPECT_EQ(O.SerialNumber, "SRV 7");
  EXPECT_EQ(O.Syslog, "unix:/run/bmc.sock");
  EXPECT_EQ(O.LogPath, "/var/log/my bmc\\x.jsonl");
  EXPECT_EQ(O.IdFile, "/var/log/my bmc\\x.jsonl.next-id");
  EXPECT_EQ(O.Refusals, 4u);
  EXPECT_EQ(O.RefuseCode, 0xC0);
  EXPECT_EQ(O.LogMaxSize, 65536u);
  EXPECT_EQ(O.LogKeep, 0u);
  EXPECT_EQ(O.LogService, "/redfish/v1/Systems/1/LogServices/Log");
  for (const char *Bad : {"refuse", "refuse=-1", "refuse=x", "refuse-code=0", "refuse-code=256", "log=",
                          "colour=red", "refuse=1 refuse=2", "log=/a\\", "log-max-size=4095", "log-max-size=1G",
                          "log-keep=100", "manufacturer=32473", "controller=256", "group-gap=86401",
                          "system-guid=a1234567-89ab-cdef-a123-456789abcde", "system-guid=g1234567-89ab-cdef-a123-456789abcdef",
                          "system-guid=a123456789abcdefa123456789abcdef", "serial=", "sel-log="}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(bmcreceiver::ParseReceiverOptions(Bad, &O, &Error));
    EXPECT_FALSE(Error.empty());
  }
}

// Within one boot's group a repeated report is stored once and counted (in
// the state file until the group ends, then an entry says how many); a gap
// starts the next boot's group; repeats still counted at a restart are
// written then, so none acknowledged is lost.
TEST_F(Receiver, OneBootsRepeatsAreStoredOnceWithACount) {
  const Bytes Pk = Report("PK Verify Fail"), Gpt = Report("GPT Verify Fail");
  {
    auto R = Started(Options("group-gap=60"));
    FakeSel Sel(100);
    const struct {
      const Bytes *Data;
      std::time_t At;
      bool Merged;
    } Steps[] = {{&Pk, 1000, false}, {&Gpt, 1001, false}, {&Pk, 1001, true},  {&Pk, 1002, true},
                 {&Gpt, 1030, true}, {&Pk, 1100, false}, {&Pk, 1100, true}};
    for (const auto &Step : Steps) {
      const bmcreceiver::ReceiveOutcome Out = R->Receive(Step.Data->data(), Step.Data->size(), Step.At, &Sel);
      EXPECT_EQ(Out.Completion, 0x00);
      EXPECT_EQ(Out.Merged, Step.Merged) << Step.At;
    }
    EXPECT_EQ(Sel.Records.size(), 3u) << "a repeat adds no SEL record";
    const nlohmann::json State = nlohmann::json::parse(ReadAll(Log().string() + ".state"));
    EXPECT_EQ(State["Group"]["PendingRepeats"], nlohmann::json({{"3", 1}})) << State.dump();
    EXPECT_EQ(R->Counts().Merged, 4u);
  }
  std::vector<nlohmann::json> Entries;
  for (const std::string &Line : Lines(Log())) Entries.push_back(nlohmann::json::parse(Line));
  ASSERT_EQ(Entries.size(), 5u);
  // Entries 1 and 2 are the first boot's; its repeats follow when the gap ends it.
  EXPECT_EQ(Entries[0]["EventGroupId"], 1);
  EXPECT_EQ(Entries[1]["EventGroupId"], 1);
  EXPECT_EQ(Entries[2]["Id"], "2.1");
  EXPECT_EQ(Entries[2]["MessageId"], "Corvane.2.0.ReportRepeated");
  EXPECT_EQ(Entries[2]["MessageArgs"], nlohmann::json::array({"1", "2"}));
  EXPECT_EQ(Entries[3]["MessageArgs"], nlohmann::json::array({"2", "1"}));
  EXPECT_EQ(Entries[4]["Id"], "3");
  EXPECT_EQ(Entries[4]["EventGroupId"], 3);
  // The receiver restarted: the repeat it still held is written at once.
  auto Restarted = Started(Options("group-gap=60"));
  const std::vector<std::string> After = Lines(Log());
  ASSERT_EQ(After.size(), 6u);
  const nlohmann::json Last = nlohmann::json::parse(After.back());
  EXPECT_EQ(Last["Id"], "3.1");
  EXPECT_EQ(Last["MessageArgs"], nlohmann::json::array({"3", "1"}));
  EXPECT_EQ(Restarted->NextId(), 4u);
  EXPECT_EQ(nlohmann::json::parse(ReadAll(Log().string() + ".state"))["Group"]["PendingRepeats"], nlohmann::json::object());
}

// A flood at the default bound: 10,000 reports in one group, most of them
// distinct slot texts, 500 of one, 10 of each Critical item. Every
// acknowledged report is kept, counted as a repeat, or counted as dropped
// by an entry; Warning entries go before Critical ones.
TEST_F(Receiver, AFloodDropsWarningsBeforeCriticalsAndSaysHowManyWhen) {
  auto R = Started(Options("group-gap=60"));
  FakeSel Sel(1000);
  const char *Critical[] = {"SecureBoot Verify Fail", "PK Verify Fail", "KEK Verify Fail", "DB Verify Fail",
                            "DBx Verify Fail"};
  uint64_t Acknowledged = 0;
  for (int I = 0; I < 10000; I++) {
    std::string Text;
    if (I % 200 == 7) {
      Text = Critical[(I / 200) % 5];
    } else if (I % 20 == 3) {
      Text = "S1 SAME Lost";
    } else {
      Text = "S" + std::to_string(I % 250) + " F" + std::to_string(I) + " Added";
    }
    const Bytes Data = Report(Text);
    Acknowledged += R->Receive(Data.data(), Data.size(), 1000 + I / 400, &Sel).Completion == 0;
  }
  EXPECT_EQ(Acknowledged, 10000u);
  std::vector<nlohmann::json> Kept;
  for (const std::string &Name : {Log().string() + ".3", Log().string() + ".2", Log().string() + ".1", Log().string()}) {
    EXPECT_LE(fs::file_size(Name), 256u * 1024) << Name;
    for (const std::string &Line : Lines(Name)) Kept.push_back(nlohmann::json::parse(Line));
  }
  uint64_t Reports = 0, Criticals = 0, DroppedNotices = 0, SelFull = 0;
  for (const nlohmann::json &E : Kept) {
    if (!E["Oem"]["Corvane"].value("Notice", false)) {
      Reports++;
      Criticals += E["Severity"] == "Critical";
    }
    DroppedNotices += E["MessageId"] == "Corvane.2.0.ReportsDropped";
    SelFull += E["MessageId"] == "Corvane.2.0.SelFull";
  }
  const bmcreceiver::ReceiverCounts &C = R->Counts();
  const nlohmann::json State = nlohmann::json::parse(ReadAll(Log().string() + ".state"));
  std::printf("flood: 10000 acknowledged, %llu entries stored, %llu merged as repeats, %llu dropped at the bound "
              "(%llu notices), %llu reports kept (%llu Critical), SEL %zu records\n",
              static_cast<unsigned long long>(C.Stored), static_cast<unsigned long long>(C.Merged),
              static_cast<unsigned long long>(C.Dropped), static_cast<unsigned long long>(C.Notices),
              static_cast<unsigned long long>(Reports), static_cast<unsigned long long>(Criticals), Sel.Records.size());
  EXPECT_EQ(C.Stored + C.Merged, 10000u);
  EXPECT_EQ(C.Merged, 500u - 1 + 5 * (10 - 1)) << "one entry for each distinct report";
  EXPECT_EQ(Criticals, 5u) << "every distinct Critical report kept";
  EXPECT_EQ(State["EventLog"]["DroppedEntries"], C.Dropped);
  EXPECT_EQ(State["EventLog"]["Full"], true);
  EXPECT_EQ(State["SEL"]["Full"], true);
  EXPECT_EQ(SelFull, 1u) << "the SEL filled once, and that outlives the Warning reports";
  EXPECT_GE(DroppedNotices, 1u);
  // Each drop is told, with its numbers and time; the newest notice's total is the state's.
  const nlohmann::json *Newest = nullptr;
  for (const nlohmann::json &E : Kept)
    if (E["MessageId"] == "Corvane.2.0.ReportsDropped") Newest = &E;
  ASSERT_NE(Newest, nullptr);
  EXPECT_EQ((*Newest)["MessageArgs"][4], std::to_string(C.Dropped));
  EXPECT_EQ(State["EventLog"]["LastDropped"], (*Newest)["Created"]);
  // Kept, merged and dropped account for every acknowledged report (the
  // receiver's notices outlive every Warning report, so none is dropped here).
  EXPECT_EQ(Reports + C.Dropped + C.Merged, 10000u);
}

// When only Critical entries are left to drop, the oldest go, and the
// notice counts them as Critical (nine reports: a few lines fit a file,
// so one merge of the two full files drops the oldest).
TEST_F(Receiver, WithOnlyCriticalsLeftTheOldestGoAndTheNoticeCountsThem) {
  auto R = Started(Options("log-max-size=4096 log-keep=1"));
  const Bytes Dbx = Report("DBx Verify Fail");
  for (int I = 0; I < 9; I++) ASSERT_EQ(R->Receive(Dbx.data(), Dbx.size(), 0).Completion, 0);
  std::vector<nlohmann::json> Kept;
  for (const std::string &Name : {Log().string() + ".1", Log().string()})
    for (const std::string &Line : Lines(Name)) Kept.push_back(nlohmann::json::parse(Line));
  const nlohmann::json *Notice = nullptr;
  uint32_t OldestReport = 0;
  for (const nlohmann::json &E : Kept) {
    if (E["MessageId"] == "Corvane.2.0.ReportsDropped") Notice = &E;
    if (E["Severity"] == "Critical" && OldestReport == 0) OldestReport = IdKey(E["Id"]).first;
  }
  ASSERT_NE(Notice, nullptr);
  const nlohmann::json &Args = (*Notice)["MessageArgs"];
  EXPECT_EQ(Args[0], Args[1]) << "all of them Critical: " << Args;
  EXPECT_EQ(Args[2], "1") << "the oldest first";
  EXPECT_LT(IdKey(Args[3]).first, OldestReport) << "every kept report is newer than every dropped one";
  EXPECT_EQ(IdKey(Kept.back()["Id"]).first, 9u) << "the newest kept";
}

// The severity map: an approved dbx update becomes Warning on this BMC.
TEST_F(Receiver, TheSeverityMapSetsAnEntrysSeverityAndABadMapStopsTheStart) {
  {
    std::ofstream Map(mDir / "severity");
    Map << "# approved dbx updates\nCorvane.2.0.ForbiddenSignaturesChanged Warning\n\n"
           "StorageDevice.1.2.DriveRemoved  Critical  # a lost disk pages someone\n";
  }
  auto R = Started(Options("severity-map=" + (mDir / "severity").string()));
  for (const char *Text : {"DBx Verify Fail", "DB Verify Fail", "S3 OLD Lost", "S4 NEW Added"}) {
    const Bytes Data = Report(Text);
    R->Receive(Data.data(), Data.size(), 0);
  }
  std::vector<std::string> Severities;
  for (const std::string &Line : Lines(Log())) Severities.push_back(nlohmann::json::parse(Line)["Severity"]);
  EXPECT_EQ(Severities, (std::vector<std::string>{"Warning", "Critical", "Critical", "Warning"}));
  R.reset();
  for (const char *Bad : {"Corvane.2.0.ForbiddenSignaturesChanged Low\n", "Corvane.1.0.BootOrderChanged OK\n",
                          "Corvane.2.0.BootOrderChanged\n", "Corvane.2.0.BootOrderChanged OK now\n"}) {
    SCOPED_TRACE(Bad);
    std::ofstream(mDir / "bad") << Bad;
    bmcreceiver::ReportReceiver Refused(Options("severity-map=" + (mDir / "bad").string()));
    std::string Error;
    EXPECT_FALSE(Refused.Start(&Error));
    EXPECT_NE(Error.find("line 1"), std::string::npos) << Error;
  }
}

TEST_F(Receiver, ASecondReceiverOnTheSameFilesIsRefusedNamingTheFirstsProcess) {
  auto First = Started(Options());
  bmcreceiver::ReportReceiver Second(Options());
  std::string Error;
  EXPECT_FALSE(Second.Start(&Error));
  EXPECT_NE(Error.find("is in use by another receiver: process " + std::to_string(getpid())), std::string::npos)
      << Error;
  First.reset();
  bmcreceiver::ReportReceiver Third(Options());
  EXPECT_TRUE(Third.Start(&Error)) << "the lock goes with the receiver: " << Error;
}

// Every stored entry goes out as one RFC 5424 message; a relay that is not
// there is said once, and again when copies go out.
TEST_F(Receiver, EveryStoredEntryGoesToSyslogAndAMissingRelayIsTold) {
  const fs::path Socket = mDir / "relay.sock";
  auto R = Started(Options("syslog=unix:" + Socket.string() +
                           " system-guid=a1234567-89ab-cdef-a123-456789abcdef serial=SRV-1"));
  FakeSel Sel(10);
  const Bytes Lost = Report("S3 A]\"B Lost");
  EXPECT_EQ(R->Receive(Lost.data(), Lost.size(), 1798146000, &Sel).Completion, 0x00) << "the log holds it";
  EXPECT_TRUE(Said("syslog copy of entry 1 not sent to unix:" + Socket.string()));
  const int Fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::strcpy(Address.sun_path, Socket.c_str());
  ASSERT_EQ(bind(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)), 0);
  const Bytes Dbx = Report("DBx Verify Fail");
  R->Receive(Dbx.data(), Dbx.size(), 1798146001, &Sel);
  EXPECT_TRUE(Said("syslog copies to unix:" + Socket.string() + " go out again (1 not sent; the log holds them)"));
  char Buffer[4096];
  const ssize_t Got = recv(Fd, Buffer, sizeof(Buffer), MSG_DONTWAIT);
  close(Fd);
  ASSERT_GT(Got, 0);
  const std::string Message(Buffer, static_cast<size_t>(Got));
  char Host[256] = {};
  gethostname(Host, sizeof(Host) - 1);
  EXPECT_EQ(Message, "<130>1 2026-12-24T21:00:01Z " + std::string(Host) + " corvane-receiver " +
                         std::to_string(getpid()) +
                         " ForbiddenSignaturesChanged [corvane@32473 MessageId=\"Corvane.2.0.ForbiddenSignaturesChanged\" "
                         "EntryId=\"2\" SelRecord=\"2\" EventGroupId=\"2\" Severity=\"Critical\" "
                         "SystemGuid=\"a1234567-89ab-cdef-a123-456789abcdef\" SerialNumber=\"SRV-1\" "
                         "System=\"/redfish/v1/Systems/system\"] "
                         "Secure Boot forbidden signature database (dbx) changed");
  // An argument's quote and bracket are escaped inside the structured data.
  const bmcreceiver::SyslogRecord Record{0, "OK", "DriveRemoved", "m", {{"Arg1", "a]\"b\\"}}};
  EXPECT_NE(bmcreceiver::FormatSyslog(Record, "", 1).find("[corvane@32473 Arg1=\"a\\]\\\"b\\\\\"] m"), std::string::npos)
      << bmcreceiver::FormatSyslog(Record, "", 1);
  EXPECT_EQ(bmcreceiver::FormatSyslog(Record, "", 1).rfind("<134>1 1970-01-01T00:00:00Z - corvane-receiver 1 DriveRemoved", 0), 0u);
}

}  // namespace
