// SPDX-License-Identifier: BSD-2-Clause-Patent
// The receiver apart from the simulator: the answer says where a report is
// stored (log, SEL, both, nowhere), a failed write leaves whole lines only,
// the log is rotated at its bound, numbers go on across rotation and
// restarts and follow the SEL's record numbers, bad files are refused at
// start, malformed requests do not use up refusals, and the option string.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
      "log-service=/redfish/v1/Systems/1/LogServices/Log ",
      &O, &Error));
  EXPECT_EQ(O.LogPath, "/var/log/my bmc\\x.jsonl");
  EXPECT_EQ(O.IdFile, "/var/log/my bmc\\x.jsonl.next-id");
  EXPECT_EQ(O.Refusals, 4u);
  EXPECT_EQ(O.RefuseCode, 0xC0);
  EXPECT_EQ(O.LogMaxSize, 65536u);
  EXPECT_EQ(O.LogKeep, 0u);
  EXPECT_EQ(O.LogService, "/redfish/v1/Systems/1/LogServices/Log");
  for (const char *Bad : {"refuse", "refuse=-1", "refuse=x", "refuse-code=0", "refuse-code=256", "log=",
                          "colour=red", "refuse=1 refuse=2", "log=/a\\", "log-max-size=4095", "log-max-size=1G",
                          "log-keep=100", "manufacturer=32473"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(bmcreceiver::ParseReceiverOptions(Bad, &O, &Error));
    EXPECT_FALSE(Error.empty());
  }
}

}  // namespace
