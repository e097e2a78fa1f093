// SPDX-License-Identifier: BSD-2-Clause-Patent
// The plugin inside OpenIPMI's BMC simulator, driven as an operator would
// with ipmitool over RMCP+ on loopback: stock `sel list` and `sel elist`
// name each kind of report in words with a real time; malformed requests
// are answered 0xC7 or 0xCC and leave nothing behind, even while refusals
// are counting; a bad option or log path stops the simulator at start; a
// full SEL and a full filesystem lose nothing in silence; numbers go on
// across restarts and past 65,535.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BmcSimulator.h"
#include "BmcSetup.h"
#include "ReportBytes.h"
#include "bmc-report/SelRecord.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = bmc_sim::fs;

// Vendor code 0x01 and version 7.85 come back below as the fourth byte of each SEL record's data
// and as TpmVersion in the log.
Bytes Report(const std::string &Text) { return bmctest::Report(Text, 0x01, "7.85"); }

// `ipmitool raw 0x3c 0x01 ...`: its output (the completion shows as rsp=0x..).
std::string SendRaw(const bmc_sim::BmcSimulator &Bmc, const Bytes &Data, int *ExitCode) {
  std::string Arguments = "raw 0x3c 0x01";
  // Each piece, such as " 0x6b", is five characters plus the NUL, which fills the buffer exactly.
  char Byte[6];
  for (uint8_t B : Data) {
    std::snprintf(Byte, sizeof Byte, " 0x%02x", B);
    Arguments += Byte;
  }
  return bmc_sim::RunOutput(Bmc.Ipmitool(Arguments), ExitCode);
}

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

std::vector<std::string> LinesOf(const fs::path &Path) {
  std::vector<std::string> Out;
  std::istringstream Text(bmc_sim::BmcSimulator::ReadFile(Path));
  for (std::string Line; std::getline(Text, Line);) Out.push_back(Line);
  return Out;
}

std::vector<nlohmann::json> Entries(const fs::path &Path) {
  std::vector<nlohmann::json> Out;
  for (const std::string &Line : LinesOf(Path)) Out.push_back(nlohmann::json::parse(Line, nullptr, false));
  return Out;
}
std::vector<nlohmann::json> Entries(const bmc_sim::BmcSimulator &Bmc) { return Entries(Bmc.EventLog()); }

class Simulator : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef BMC_RECEIVER_PLUGIN
    GTEST_SKIP() << "the plugin was not built (libopenipmi-dev missing)";
#else
    if (!bmc_sim::BmcSimulator::Installed()) GTEST_SKIP() << "ipmi_sim or ipmitool is not installed";
    mDir = fs::temp_directory_path() /
           ("bmc-sim-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    mPlugin = BMC_RECEIVER_PLUGIN;
#endif
  }
  void TearDown() override {
    mBmc.Stop();
    for (const fs::path &Mount : mMounts) umount2(Mount.c_str(), MNT_DETACH);
    if (!mDir.empty()) fs::remove_all(mDir);
  }
  // A tmpfs of this size at Path, when this machine lets the test mount one.
  bool MountTmpfs(const fs::path &Path, const std::string &Flags) {
    fs::create_directories(Path);
    if (geteuid() != 0 || mount("tmpfs", Path.c_str(), "tmpfs", Flags.find("ro") == 0 ? MS_RDONLY : 0,
                                Flags.substr(Flags.find(',') + 1).c_str()) != 0)
      return false;
    mMounts.push_back(Path);
    return true;
  }
  int Send(const std::string &Text, std::string *Output = nullptr) {
    int Code = -1;
    const std::string Out = SendRaw(mBmc, Report(Text), &Code);
    if (Output != nullptr) *Output = Out;
    return Code;
  }
  bmc_sim::BmcSimulator mBmc;
  fs::path mDir;
  std::string mPlugin;
  std::vector<fs::path> mMounts;
};

// One report of each kind through a BMC the set-up script started: every
// sensor named by its SDR, one meaning per number, `sel list` and `sel
// elist` (stderr included) without an error line, the SEL log and the event
// log entries of the same numbers, one boot's group.
TEST_F(Simulator, EachKindHasItsNamedSensorAndStockIpmitoolPrintsNoErrorLine) {
  bmctest::SetupBmc Bmc;
  ASSERT_EQ(Bmc.Start(mDir / "setup"), "");
  const struct {
    const char *Text;
    const char *Number;
    const char *Sensor;  // the SDR's name, in `sel elist`
    const char *Words;   // type (before the number or name) and event
  } Kinds[] = {
      {"SecureBoot Verify Fail", "#0x01", "SecureBoot State", "Version Change|Firmware or software change detected, BIOS/EFI change | Asserted"},
      {"PK Verify Fail", "#0x02", "SecureBoot PK", "Version Change|Firmware or software change detected, BIOS/EFI change | Asserted"},
      {"KEK Verify Fail", "#0x03", "SecureBoot KEK", "Version Change|Firmware or software change detected, BIOS/EFI change | Asserted"},
      {"DB Verify Fail", "#0x04", "SecureBoot db", "Version Change|Firmware or software change detected, BIOS/EFI change | Asserted"},
      {"DBx Verify Fail", "#0x05", "SecureBoot dbx", "Version Change|Firmware or software change detected, BIOS/EFI change | Asserted"},
      {"S2 ZC10R777 Mismatch", "#0x08", "Disk Replaced", "Version Change|Hardware change detected | Asserted"},
      {"S7 DDD Added", "#0x09", "Disk Slot", "Drive Slot / Bay|Drive Present | Asserted"},
      {"S255 OLD1 Lost", "#0x09", "Disk Slot", "Drive Slot / Bay|Drive Present | Deasserted"},
      {"SN Verify Fail", "#0x0a", "Disk Inventory", "Version Change|Hardware change detected | Asserted"},
      {"GPT Verify Fail", "#0x06", "Boot Disk GPT", "Version Change|Firmware or software change detected, O/S change | Asserted"},
      {"BootOrder Verify Fail", "#0x07", "Boot Order", "Version Change|Firmware or software change detected, O/S loader change | Asserted"},
      {"", "#0x0b", "Integrity Report", "Version Change|Firmware or software change detected | Asserted"},
  };
  for (const auto &Kind : Kinds) EXPECT_EQ(Bmc.Send(Report(Kind.Text)), 0) << Kind.Text;
  const auto Lines = [&](const std::string &Command) {
    std::vector<std::string> Out;
    std::istringstream Text(bmc_sim::RunOutput(Bmc.Ipmitool(Command)));  // stdout and stderr
    for (std::string Line; std::getline(Text, Line);) Out.push_back(Line);
    return Out;
  };
  const std::vector<std::string> Sdrs = Lines("sdr list"), List = Lines("sel list"), Elist = Lines("sel elist");
  size_t Count = 0;
  const bmcreport::SelSensor *Sensors = bmcreport::SelSensors(&Count);
  ASSERT_EQ(Sdrs.size(), Count) << bmc_sim::RunOutput(Bmc.Ipmitool("sdr list"));
  for (size_t I = 0; I < Count; I++) EXPECT_EQ(Sdrs[I].rfind(Sensors[I].Name, 0), 0u) << Sdrs[I];
  ASSERT_EQ(List.size(), std::size(Kinds));
  ASSERT_EQ(Elist.size(), std::size(Kinds)) << "an error line among them";
  char Year[8];
  const std::time_t Now = std::time(nullptr);
  std::strftime(Year, sizeof Year, "/%y |", std::gmtime(&Now));
  for (size_t I = 0; I < List.size(); I++) {
    SCOPED_TRACE(Kinds[I].Text);
    const std::string Words = Kinds[I].Words, Type = Words.substr(0, Words.find('|')),
                      Event = Words.substr(Words.find('|') + 1);
    EXPECT_TRUE(Contains(List[I], "| " + Type + " " + Kinds[I].Number + " | " + Event)) << List[I];
    EXPECT_TRUE(Contains(Elist[I], "| " + Type + " " + Kinds[I].Sensor + " | " + Event)) << Elist[I];
    EXPECT_TRUE(Contains(List[I], Year)) << "a real date, not Pre-Init: " << List[I];
  }
  const std::string Get = bmc_sim::RunOutput(Bmc.Ipmitool("sel get 6"));
  EXPECT_TRUE(Contains(Get, "Generator ID          : 0001")) << Get;
  EXPECT_TRUE(Contains(Get, "Event Data (RAW)      : a00200")) << "slot 2, controller 0: " << Get;

  const std::vector<nlohmann::json> Log = Entries(Bmc.EventLog()), Sel = Entries(Bmc.SelLog());
  ASSERT_EQ(Log.size(), std::size(Kinds));
  ASSERT_EQ(Sel.size(), std::size(Kinds));
  for (size_t I = 0; I < Log.size(); I++) {
    SCOPED_TRACE(Kinds[I].Text);
    EXPECT_EQ(Log[I]["Id"], std::to_string(I + 1));
    EXPECT_EQ(Log[I]["EntryType"], "Event");
    EXPECT_EQ(Log[I]["EventGroupId"], 1) << "one boot's reports";
    EXPECT_EQ(Log[I]["Oem"]["Corvane"]["System"]["UUID"], bmctest::SetupBmc::kGuid);
    EXPECT_EQ(Log[I]["Oem"]["Corvane"]["System"]["SerialNumber"], bmctest::SetupBmc::kSerial);
    EXPECT_EQ(Log[I]["AdditionalDataURI"], Sel[I]["@odata.id"]);
    EXPECT_EQ(Sel[I]["EntryType"], "SEL");
    EXPECT_EQ(Sel[I]["Id"], Log[I]["Id"]);
    EXPECT_EQ(Sel[I]["SensorNumber"], std::stoi(std::string(Kinds[I].Number).substr(1), nullptr, 16));
    EXPECT_EQ(Sel[I]["EntryCode"], Contains(Kinds[I].Words, "Deasserted") ? "Deassert" : "Assert");
    EXPECT_EQ(Sel[I]["Oem"]["Corvane"]["SelRecordId"], I + 1);
    EXPECT_EQ(Log[I]["Created"].get<std::string>().substr(0, 4), std::to_string(1900 + std::gmtime(&Now)->tm_year));
  }
  EXPECT_EQ(Sel[6]["SensorType"], "Drive Slot/Bay");
  EXPECT_EQ(Sel[0]["SensorType"], "Version Change");
}

// One receiver per log: a second simulator on the set-up's log is refused
// at start, naming the first's process; the first goes on taking reports.
TEST_F(Simulator, ASecondReceiverOnTheSameLogIsRefusedNamingTheFirst) {
  bmctest::SetupBmc Bmc;
  ASSERT_EQ(Bmc.Start(mDir / "setup"), "");
  const bmc_sim::BmcSimulator::Setup NoLog{false};
  const std::string Error =
      mBmc.Start(mDir / "second", mPlugin, "log=" + bmc_sim::BmcSimulator::Escape(Bmc.EventLog().string()), NoLog);
  EXPECT_TRUE(Contains(Error, "ended at start")) << Error;
  EXPECT_TRUE(Contains(Error, "is in use by another receiver: process " + std::to_string(Bmc.Pid()) + " (ipmi_sim)"))
      << Error;
  EXPECT_EQ(Bmc.Send(Report("PK Verify Fail")), 0);
  EXPECT_EQ(Entries(Bmc.EventLog()).size(), 1u);
  // The set-up itself will not start a second BMC in the same directory.
  int Code = -1;
  const std::string Again = bmc_sim::RunOutput(Bmc.Command("", ""), &Code);
  EXPECT_NE(Code, 0);
  EXPECT_TRUE(Contains(Again, "runs already: ipmi_sim pid " + std::to_string(Bmc.Pid()))) << Again;
}

// With --redfish PORT the set-up starts the Redfish service over the BMC's
// logs and registries, on loopback, its pid kept for stopping it (a stand-in
// service here, which records how it was started).
TEST_F(Simulator, TheSetUpStartsTheRedfishServiceOverTheLogs) {
  const fs::path Build = mDir / "build";
  fs::create_directories(Build / "bmc-receiver" / "ipmi-sim");
  fs::create_directories(Build / "bmc-receiver" / "redfish");
  const fs::path Real = fs::path(mPlugin).parent_path();
  for (const char *Name : {"corvane-bmc-receiver.so", "corvane-bmc-sdrs"})
    fs::create_symlink(Real / Name, Build / "bmc-receiver" / "ipmi-sim" / Name);
  const fs::path Service = Build / "bmc-receiver" / "redfish" / "corvane-redfish";
  std::ofstream(Service) << "#!/bin/sh\necho \"$@\" > " << (mDir / "service-args").string() << "\nexec sleep 60\n";
  fs::permissions(Service, fs::perms::owner_all);
  bmctest::SetupBmc Bmc;
  const int Port = bmc_sim::FreePort(SOCK_STREAM);
  ASSERT_EQ(Bmc.Start(mDir / "setup", "", "--build " + Build.string() + " --redfish " + std::to_string(Port)), "");
  const fs::path PidFile = mDir / "setup" / "redfish.pid";
  for (int Try = 0; Try < 50 && !fs::exists(mDir / "service-args"); Try++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string Pid = bmc_sim::BmcSimulator::ReadFile(PidFile);
  ASSERT_FALSE(Pid.empty());
  kill(static_cast<pid_t>(std::stol(Pid)), SIGTERM);
  const fs::path Registry = fs::canonical(fs::path(BMC_SETUP_SCRIPT).parent_path() / "registry");
  EXPECT_EQ(bmc_sim::BmcSimulator::ReadFile(mDir / "service-args"),
            "--listen 127.0.0.1:" + std::to_string(Port) + " --log " + Bmc.EventLog().string() + " --sel-log " +
                Bmc.SelLog().string() + " --registry-dir " + Registry.string() + "\n");
}

// An oddly formed report (a reserved byte set, bank bitmap 0xFFE0, bytes
// after a fixed text) is taken and stored with the decoder's flags, said
// once on stderr.
TEST_F(Simulator, AnOddlyFormedReportIsStoredWithItsFlags) {
  bmctest::SetupBmc Bmc;
  ASSERT_EQ(Bmc.Start(mDir / "setup"), "");
  Bytes Odd = Report("DBx Verify Fail");
  Odd[53] = 0xE0;
  Odd[54] = 0xFF;
  Odd[106] = 0x5A;
  Odd[59 + 25] = 'J';
  EXPECT_EQ(Bmc.Send(Odd), 0);
  const std::vector<nlohmann::json> Log = Entries(Bmc.EventLog());
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0]["Oem"]["Corvane"]["Problems"],
            nlohmann::json::array({"bank bitmaps have bits above bit 4", "bytes 81-96 of CommonInfo are not zero",
                                   "fixed report text has bytes after its terminator"}));
  EXPECT_EQ(Log[0]["Oem"]["Corvane"]["HashPolicy"]["Bitmap"], 0xFFE0);
  const std::string Said = Bmc.Output();
  const std::string Line = "corvane receiver: report 1 taken with what the host does not send: bank bitmaps have bits "
                           "above bit 4; bytes 81-96 of CommonInfo are not zero; fixed report text has bytes after its "
                           "terminator";
  EXPECT_TRUE(Contains(Said, Line)) << Said;
  EXPECT_EQ(Said.find("taken with"), Said.rfind("taken with")) << "one line";
}

// The log's Created is the SEL clock (set here through Set SEL Time to
// 2030-01-01T00:00:00Z); while that clock is not set, the host's, and said so.
TEST_F(Simulator, CreatedIsTheSelClockAndTheHostsWhileItIsNotSet) {
  ASSERT_EQ(mBmc.Start(mDir, mPlugin), "");
  const std::time_t Now = std::time(nullptr);
  for (const char *Time : {"0x80 0xd8 0xdb 0x70", "0x00 0x01 0x00 0x00"}) {
    int Code = -1;
    bmc_sim::RunOutput(mBmc.Ipmitool(std::string("raw 0x0a 0x49 ") + Time), &Code);
    ASSERT_EQ(Code, 0) << Time;
    EXPECT_EQ(Send("GPT Verify Fail"), 0);
  }
  const std::vector<nlohmann::json> Log = Entries(mBmc);
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[0]["Created"].get<std::string>().substr(0, 16), "2030-01-01T00:00");
  EXPECT_TRUE(Contains(mBmc.SelList().at(0), "| 01/01/30 |")) << mBmc.SelList().at(0);
  EXPECT_EQ(Log[1]["Created"].get<std::string>().substr(0, 4), std::to_string(1900 + std::gmtime(&Now)->tm_year));
  EXPECT_TRUE(Contains(mBmc.Output(), "corvane receiver: the SEL clock is not set")) << mBmc.Output();
}

TEST_F(Simulator, MalformedRequestsAreAnsweredAsSuchWhileRefusalsCountAndUseNoneUp) {
  ASSERT_EQ(mBmc.Start(mDir, mPlugin, "refuse=2"), "");
  Bytes Header = Report("GPT Verify Fail"), Length = Header, Text = Header, Short = Header;
  Short.pop_back();
  Header[1] = 0x09;
  Length[8] = 0x6C;
  std::fill(Text.begin() + 59, Text.begin() + 91, 'A');
  const struct {
    const char *Name;
    Bytes Data;
    const char *Answer;
  } Steps[] = {
      {"106 bytes", Short, "rsp=0xc7"},       {"good, refused", Report("PK Verify Fail"), "rsp=0xc0"},
      {"two bytes", Bytes{0x01, 0x08}, "rsp=0xc7"}, {"header", Header, "rsp=0xcc"},
      {"length field", Length, "rsp=0xcc"},   {"text without NUL", Text, "rsp=0xcc"},
      {"good, refused", Report("PK Verify Fail"), "rsp=0xc0"}, {"good, taken", Report("PK Verify Fail"), nullptr},
  };
  for (const auto &Step : Steps) {
    SCOPED_TRACE(Step.Name);
    int Code = -1;
    const std::string Output = SendRaw(mBmc, Step.Data, &Code);
    if (Step.Answer == nullptr) {
      EXPECT_EQ(Code, 0) << Output;
    } else {
      EXPECT_TRUE(Contains(Output, Step.Answer)) << Output;
    }
  }
  EXPECT_EQ(mBmc.SelList().size(), 1u);
  EXPECT_EQ(mBmc.EventLogLines().size(), 1u);
  const std::string Said = mBmc.Output();
  EXPECT_TRUE(Contains(Said, "corvane receiver: refused a 106-byte report with 0xC7")) << Said;
  EXPECT_TRUE(Contains(Said, "corvane receiver: refused a report with 0xC0 as told (refuse=2, 0 left)")) << Said;
  EXPECT_TRUE(Contains(Said, "0xCC: report text has no terminator")) << Said;
}

TEST_F(Simulator, ABadOptionOrLogPathStopsTheSimulatorAtStartNamingIt) {
  fs::create_directories(mDir / "files" / "dir.jsonl");
  mkfifo((mDir / "files" / "fifo.jsonl").c_str(), 0644);
  fs::create_symlink(mDir / "files" / "target", mDir / "files" / "link.jsonl");
  const bmc_sim::BmcSimulator::Setup NoLog{false};
  struct Case {
    std::string Options;
    std::string Says;
  };
  std::vector<Case> Cases = {
      {"colour=red", "unknown option colour"},
      {"log=" + (mDir / "files" / "missing" / "e.jsonl").string(), "No such file or directory"},
      {"log=" + (mDir / "files" / "dir.jsonl").string(), "is not a regular file"},
      {"log=" + (mDir / "files" / "fifo.jsonl").string(), "is a FIFO"},
      {"log=" + (mDir / "files" / "link.jsonl").string(), "is a symbolic link"},
      {"refuse=1", "without log=PATH, give id-file=PATH"},
  };
  if (MountTmpfs(mDir / "files" / "ro", "ro,size=64k"))
    Cases.push_back({"log=" + (mDir / "files" / "ro" / "e.jsonl").string(), "Read-only file system"});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Options);
    const std::string Error = mBmc.Start(mDir / "bmc", mPlugin, C.Options, NoLog);
    EXPECT_TRUE(Contains(Error, "ended at start")) << Error;
    EXPECT_TRUE(Contains(Error, C.Says)) << Error;
    if (C.Options.rfind("log=", 0) == 0) EXPECT_TRUE(Contains(Error, C.Options.substr(4))) << Error;
  }
  // A path with a blank, escaped.
  const fs::path Blank = mDir / "files" / "my events.jsonl";
  ASSERT_EQ(mBmc.Start(mDir / "bmc", mPlugin, "log=" + bmc_sim::BmcSimulator::Escape(Blank.string()), NoLog), "");
  EXPECT_EQ(Send("PK Verify Fail"), 0);
  EXPECT_TRUE(fs::exists(Blank));
  EXPECT_FALSE(fs::exists(mDir / "files" / "target"));
}

// A SEL of three records: the log keeps every report and says which ones
// the SEL could not take; without a log the host is told to try again.
TEST_F(Simulator, AFullSelIsToldAndTheLogKeepsWhatItCouldNotTake) {
  bmc_sim::BmcSimulator::Setup Small;
  Small.SelEntries = 3;
  ASSERT_EQ(mBmc.Start(mDir, mPlugin, "", Small), "");
  for (int I = 0; I < 5; I++) EXPECT_EQ(Send("S" + std::to_string(I) + " SN" + std::to_string(I) + " Added"), 0);
  EXPECT_EQ(mBmc.SelList().size(), 3u);
  std::vector<nlohmann::json> Log = Entries(mBmc);
  ASSERT_EQ(Log.size(), 6u);
  // Once per episode, right after the first report the SEL could not take.
  EXPECT_EQ(Log[4]["Id"], "4.1");
  EXPECT_EQ(Log[4]["MessageId"], "Corvane.2.0.SelFull");
  EXPECT_EQ(Log[4]["MessageArgs"], nlohmann::json::array({"4"}));
  Log.erase(Log.begin() + 4);
  for (size_t I = 0; I < Log.size(); I++) EXPECT_EQ(Log[I]["Oem"]["Corvane"]["SelFull"], I >= 3) << I;
  const nlohmann::json State = nlohmann::json::parse(bmc_sim::BmcSimulator::ReadFile(mBmc.EventLog().string() + ".state"));
  EXPECT_EQ(State["SEL"]["Full"], true);
  EXPECT_EQ(State["SEL"]["OverWritePolicy"], "NeverOverWrites");
  const std::string Said = mBmc.Output();
  EXPECT_TRUE(Contains(Said, "corvane receiver: SEL is full: report 4 and the ones after it are in the event log only"))
      << Said;
  EXPECT_EQ(Said.find("SEL is full"), Said.rfind("SEL is full")) << "told once";

  Small.EventLog = false;
  ASSERT_EQ(mBmc.Start(mDir, mPlugin, "group-gap=0 id-file=" + (mDir / "next-id").string(), Small), "");
  for (int I = 0; I < 3; I++) EXPECT_EQ(Send("GPT Verify Fail"), 0);
  std::string Output;
  EXPECT_NE(Send("GPT Verify Fail", &Output), 0);
  EXPECT_TRUE(Contains(Output, "rsp=0xc4")) << Output;
  EXPECT_TRUE(Contains(mBmc.Output(), "report stored nowhere (SEL full): answered 0xC4")) << mBmc.Output();
}

// The log on a filesystem that fills up (a small tmpfs, or where this
// machine cannot mount one, a file-size limit on the simulator): a line
// that does not fit is cut back, a report kept nowhere is answered 0xFF,
// and once there is room again the next line is whole.
TEST_F(Simulator, AFullFilesystemLeavesWholeLinesAndLosesNoReportInSilence) {
  const fs::path Small = mDir / "small";
  const bool Mounted = MountTmpfs(Small, "rw,size=64k");
  fs::create_directories(Small);
  bmc_sim::BmcSimulator::Setup Setup;
  Setup.EventLog = false;
  Setup.SelEntries = 3;
  const fs::path Log = Small / "events.jsonl";
  ASSERT_EQ(mBmc.Start(mDir / "bmc", mPlugin, "log=" + Log.string() + " id-file=" + (mDir / "next-id").string(), Setup),
            "");
  fs::path Filler = Small / "filler";
  if (Mounted) {
    // Fill it, then give back three pages: room for the state file and four lines or so.
    std::FILE *F = std::fopen(Filler.c_str(), "w");
    const std::string Chunk(4096, 'x');
    while (std::fwrite(Chunk.data(), 1, Chunk.size(), F) == Chunk.size() && std::fflush(F) == 0) {
    }
    std::fclose(F);
    fs::resize_file(Filler, fs::file_size(Filler) / 4096 * 4096 - 3 * 4096);
  } else {
    rlimit Limit{8192, RLIM_INFINITY};  // the soft limit only, so it can be lifted again
    ASSERT_EQ(prlimit(mBmc.Pid(), RLIMIT_FSIZE, &Limit, nullptr), 0);
  }
  std::string Output;
  int Sent = 0;
  while (Sent < 20 && Send("S9 FULL" + std::to_string(Sent) + " Added", &Output) == 0) Sent++;
  EXPECT_TRUE(Contains(Output, "rsp=0xff")) << Output;
  EXPECT_GE(Sent, 4) << "three in the SEL and the log, then the log alone";
  const std::string Content = bmc_sim::BmcSimulator::ReadFile(Log);
  ASSERT_FALSE(Content.empty());
  EXPECT_EQ(Content.back(), '\n');
  std::vector<nlohmann::json> Kept = Entries(Log);
  // The SEL-full notice is no report.
  Kept.erase(std::remove_if(Kept.begin(), Kept.end(),
                            [](const nlohmann::json &E) { return E["Oem"]["Corvane"].value("Notice", false); }),
             Kept.end());
  EXPECT_EQ(Kept.size(), static_cast<size_t>(Sent));
  for (const nlohmann::json &Entry : Kept) EXPECT_FALSE(Entry.is_discarded());
  const std::string Said = mBmc.Output();
  EXPECT_TRUE(Contains(Said, "write failed")) << Said;
  EXPECT_TRUE(Contains(Said, "cut back to its last whole line")) << Said;
  EXPECT_TRUE(Contains(Said, "report stored nowhere (log and SEL full): answered 0xFF")) << Said;

  if (Mounted) {
    fs::remove(Filler);
  } else {
    rlimit Limit{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(prlimit(mBmc.Pid(), RLIMIT_FSIZE, &Limit, nullptr), 0);
  }
  EXPECT_EQ(Send("S9 AFTER Added"), 0);
  const std::vector<std::string> Lines = LinesOf(Log);
  ASSERT_EQ(Lines.size(), Entries(Log).size());
  ASSERT_EQ(Lines.size(), Kept.size() + 2) << "the notice and the report after";
  const nlohmann::json Last = nlohmann::json::parse(Lines.back(), nullptr, false);
  ASSERT_FALSE(Last.is_discarded()) << Lines.back();
  EXPECT_EQ(Last["Oem"]["Corvane"]["Serial"], "AFTER");
}

// Numbers go on across rotation and restarts, and each one's low 16 bits
// are its SEL record's number, past 65,535 too: the counter at 65534, as
// after years of reports, and the SEL cleared by the operator, so its
// numbers start again (the wrap of the SEL's own numbers is the receiver
// test's: ipmi_sim's SEL cannot be brought to 0xFFFF short of 65,535 records).
TEST_F(Simulator, NumbersGoOnAcrossRotationAndRestartsAndPast65535) {
  ASSERT_EQ(mBmc.Start(mDir, mPlugin, "log-max-size=8192 log-keep=2 group-gap=0"), "");
  for (int I = 0; I < 10; I++) EXPECT_EQ(Send("KEK Verify Fail"), 0);
  EXPECT_TRUE(Contains(mBmc.Output(), "rotated to " + mBmc.EventLog().string() + ".1, keeping 2")) << mBmc.Output();
  fs::rename(mBmc.EventLog(), mBmc.EventLog().string() + ".1");
  ASSERT_EQ(mBmc.Restart(), "");
  EXPECT_EQ(Send("KEK Verify Fail"), 0);
  const std::vector<nlohmann::json> After = Entries(mBmc);
  ASSERT_EQ(After.size(), 1u);
  EXPECT_EQ(After[0]["Id"], "11");
  const std::vector<std::string> Sel = mBmc.SelList();
  ASSERT_EQ(Sel.size(), 11u);
  EXPECT_EQ(Sel.back().substr(0, 6), "   b |");

  mBmc.Stop();
  {
    std::ofstream Counter(mBmc.EventLog().string() + ".next-id", std::ios::trunc);
    Counter << "65534\n";
  }
  ASSERT_EQ(mBmc.Restart(), "");
  bmc_sim::RunOutput(mBmc.Ipmitool("sel clear"));
  for (int Try = 0; Try < 50 && !mBmc.SelList().empty(); Try++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int I = 0; I < 3; I++) EXPECT_EQ(Send("DB Verify Fail"), 0);
  const std::vector<nlohmann::json> Log = Entries(mBmc);
  ASSERT_EQ(Log.size(), 4u);
  std::vector<std::string> Wrapped = mBmc.SelList();
  ASSERT_EQ(Wrapped.size(), 3u);
  Wrapped.insert(Wrapped.begin(), "");  // the log's first line is entry 11's
  uint32_t Previous = 11;
  for (size_t I = 1; I < Log.size(); I++) {
    const uint32_t Id = std::stoul(Log[I]["Id"].get<std::string>());
    const unsigned Record = std::stoul(Wrapped[I].substr(0, Wrapped[I].find('|')), nullptr, 16);
    EXPECT_GT(Id, Previous);
    EXPECT_EQ(Id & 0xFFFF, Record) << Wrapped[I];
    EXPECT_EQ(Log[I]["Oem"]["Corvane"]["SelRecordId"], Record);
    Previous = Id;
  }
  EXPECT_GT(Previous, 65535u);
}

}  // namespace
