// SPDX-License-Identifier: BSD-2-Clause-Patent
// The factory and field recipes with corvane-nv, as a user runs them:
// - an emulated machine (state file): define, first boot, capture; a boot
//   that reports nothing; an approved change, diff naming exactly what the
//   run reported, accept with the CMOS copy, a boot that reports nothing;
// - swtpm on a loopback port: the same records with the platform
//   authorization set beforehand with tpm2_changeauth and given as a file;
// - bad input, each refused with its message and its exit status, and no
//   record written.
// tpm2-tools reads what the tool wrote.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Emulator/Tcg2EventLog.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

const std::string kExamples = std::string(SOURCE_DIR) + "/examples/";
constexpr uint32_t kReference = 0x01800107, kCurrent = 0x01800110, kSlots = 0x01800108;

struct Result {
  int Exit = -1;
  std::string Out;  // stdout and stderr
};

Result Sh(const std::string &Command) {
  Result R;
  FILE *Pipe = ::popen((Command + " 2>&1").c_str(), "r");
  std::array<char, 4096> Buffer;
  size_t N;
  while ((N = std::fread(Buffer.data(), 1, Buffer.size(), Pipe)) > 0) R.Out.append(Buffer.data(), N);
  const int Status = ::pclose(Pipe);
  R.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return R;
}

std::string Q(const std::string &Word) {
  std::string Quoted = "'";
  for (char C : Word) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

Bytes ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path &Path, const Bytes &Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Data.data()), Data.size());
}

Bytes Hash(const Bytes &Data, const EVP_MD *Md) {
  Bytes Out(EVP_MAX_MD_SIZE);
  unsigned Size = 0;
  EVP_Digest(Data.data(), Data.size(), Out.data(), &Size, Md, nullptr);
  Out.resize(Size);
  return Out;
}

std::string Hex(const Bytes &Data) {
  std::string Out;
  char Pair[3];
  for (uint8_t B : Data) {
    std::snprintf(Pair, sizeof Pair, "%02x", B);
    Out += Pair;
  }
  return Out;
}

// The reference holds current digest k at 10 + 38 k; the slot list holds
// Count and the 26-byte entries.
void ExpectReferenceIsCurrent(const Bytes &Reference, const Bytes &Current) {
  ASSERT_EQ(Reference.size(), 308u);
  ASSERT_EQ(Current.size(), 256u);
  for (size_t K = 0; K < 8; K++) {
    EXPECT_EQ(Bytes(Reference.begin() + 10 + 38 * K, Reference.begin() + 42 + 38 * K),
              Bytes(Current.begin() + 32 * K, Current.begin() + 32 * K + 32))
        << "metric " << K;
  }
}

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("corvane-nv-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mDir);
    fs::create_directories(mDir);
    // The tools' TPM locks go with the test's files.
    ::setenv("CORVANE_NV_LOCK_DIR", mDir.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(mDir); }
  std::string P(const std::string &Name) const { return (mDir / Name).string(); }

  // tpm2-tools' own read of one record (the index's own empty authorization).
  Bytes NvRead(const std::string &Tcti, uint32_t Index, size_t Size) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "nv-%08x.bin", Index);
    char Text[64];
    std::snprintf(Text, sizeof Text, "0x%08x", Index);
    fs::remove(P(Name));
    Result R = Sh("tpm2_nvread -T " + Q(Tcti) + " " + Text + " -s " + std::to_string(Size) + " -o " + Q(P(Name)));
    EXPECT_EQ(R.Exit, 0) << R.Out;
    return ReadFile(P(Name));
  }

  // The three indices as an older provisioning made them (index password
  // may write: AUTHWRITE), each holding bytes Seed, Seed + 1, Seed + 2;
  // returns the three records, or none when a command failed.
  std::vector<Bytes> DefineOldAttributeIndices(const std::string &Tcti, uint8_t Seed) {
    std::vector<Bytes> Records;
    for (auto [Index, Size] : {std::pair{kReference, 308}, std::pair{kCurrent, 256}, std::pair{kSlots, 782}}) {
      char Text[16];
      std::snprintf(Text, sizeof Text, "0x%08x", Index);
      Records.push_back(Bytes(Size, Seed++));
      WriteFile(P("old.bin"), Records.back());
      Result R = Sh("tpm2_nvdefine -T " + Q(Tcti) + " -C p -s " + std::to_string(Size) +
                    " -a 'ppread|ppwrite|platformcreate|authread|authwrite|no_da' " + Text + " && tpm2_nvwrite -T " +
                    Q(Tcti) + " -C " + Text + " -i " + Q(P("old.bin")) + " " + Text);
      EXPECT_EQ(R.Exit, 0) << R.Out;
      if (R.Exit != 0) return {};
    }
    return Records;
  }

  fs::path mDir;
};

// --- the emulated machine ----------------------------------------------------------

class EmulatedMachine : public Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    mState = P("machine.state");
    mTcti = std::string("cmd:") + NV_HELPER + " " + mState;
  }
  Result Nv(const std::string &Args) { return Sh(std::string(CORVANE_NV) + " " + Args); }
  // One emulated boot; the CredibleDesc of each BMC report, in order.
  std::vector<std::string> Boot(const std::string &Scenario, const std::string &Log) {
    Result R = Sh(std::string(EMUBOOT) + " boot " + Q(kExamples + Scenario) + " --state " + Q(mState) +
                  " --event-log " + Q(P(Log)) + " --json");
    EXPECT_EQ(R.Exit, 0) << R.Out;
    std::vector<std::string> Texts;
    Json Report = Json::parse(R.Out, nullptr, false);
    if (Report.is_discarded()) return {"unparsable boot report"};
    for (const Json &Q : Report["bmc_requests"]) Texts.push_back(Q["decoded"]["credible_desc"].get<std::string>());
    return Texts;
  }
  // The factory: define on a new machine, first boot, capture with the CMOS copy.
  void Factory() {
    Result Define = Nv("define --state " + Q(mState));
    ASSERT_EQ(Define.Exit, 0) << Define.Out;
    const std::vector<std::string> Reported = Boot("sas-server.json", "first.log");
    EXPECT_EQ(Reported.size(), 15u);
    // Against the zero records every metric differs and every disk is "Added".
    Result Diff = Nv("diff --state " + Q(mState) + " --event-log " + Q(P("first.log")) + " --json");
    ASSERT_EQ(Diff.Exit, 0) << Diff.Out;
    EXPECT_EQ(Json::parse(Diff.Out)["reports"].get<std::vector<std::string>>(), Reported);
    // accept is for a machine captured before.
    Result Early = Nv("accept --state " + Q(mState) + " --event-log " + Q(P("first.log")) + " --cmos " + Q(mState));
    EXPECT_EQ(Early.Exit, 1);
    EXPECT_NE(Early.Out.find("MetricReferenceRecord is all zero: this machine was never captured"), std::string::npos)
        << Early.Out;
    Result Capture = Nv("capture --state " + Q(mState) + " --event-log " + Q(P("first.log")) + " --cmos " + Q(mState));
    ASSERT_EQ(Capture.Exit, 0) << Capture.Out;
  }
  // After define --replace: each index holds its record, each is the
  // platform's as the run needs it, and the owner hierarchy is on again.
  void ExpectConvertedHolding(const std::vector<Bytes> &Records) {
    EXPECT_EQ(NvRead(mTcti, kReference, 308), Records[0]);
    EXPECT_EQ(NvRead(mTcti, kCurrent, 256), Records[1]);
    EXPECT_EQ(NvRead(mTcti, kSlots, 782), Records[2]);
    EXPECT_EQ(Nv("show --state " + Q(mState)).Out.find("has attributes"), std::string::npos);
    EXPECT_EQ(Sh("tpm2_nvdefine -T " + Q(mTcti) + " -C o -s 8 0x01800200 && tpm2_nvundefine -T " + Q(mTcti) +
                 " -C o 0x01800200")
                  .Exit,
              0);
  }
  std::string mState, mTcti;
};

TEST_F(EmulatedMachine, FactoryThenApprovedChangeEachFollowedByABootThatReportsNothing) {
  ASSERT_NO_FATAL_FAILURE(Factory());
  ExpectReferenceIsCurrent(NvRead(mTcti, kReference, 308), NvRead(mTcti, kCurrent, 256));
  const Bytes Slots = NvRead(mTcti, kSlots, 782);
  ASSERT_EQ(Slots.size(), 782u);
  EXPECT_EQ(Slots[0] | Slots[1] << 8, 8);
  EXPECT_EQ(std::string(Slots.begin() + 2 + 6, Slots.begin() + 2 + 14), "ZC10A001");
  EXPECT_TRUE(Boot("sas-server.json", "second.log").empty());

  // The approved change: db changed and the disk in slot 2 swapped.
  const std::vector<std::string> Reported = Boot("sas-server-disk-swapped-db-changed.json", "changed.log");
  EXPECT_EQ(Reported, (std::vector<std::string>{"DB Verify Fail", "S2 ZC10R777 Mismatch"}));
  const Bytes Kept = ReadFile(mState);
  Result Diff = Nv("diff --state " + Q(mState) + " --event-log " + Q(P("changed.log")) + " --json");
  ASSERT_EQ(Diff.Exit, 0) << Diff.Out;
  EXPECT_EQ(Json::parse(Diff.Out)["reports"].get<std::vector<std::string>>(), Reported);
  EXPECT_EQ(Nv("show --state " + Q(mState)).Exit, 0);
  EXPECT_EQ(ReadFile(mState), Kept) << "diff and show only read the machine";
  // The records as tpm2_nvread writes them give the same answer.
  WriteFile(P("ref.bin"), NvRead(mTcti, kReference, 308));
  WriteFile(P("cur.bin"), NvRead(mTcti, kCurrent, 256));
  WriteFile(P("slots.bin"), NvRead(mTcti, kSlots, 782));
  Result FromFiles = Nv("diff --reference " + Q(P("ref.bin")) + " --current " + Q(P("cur.bin")) + " --slots " +
                        Q(P("slots.bin")) + " --event-log " + Q(P("changed.log")));
  EXPECT_EQ(FromFiles.Exit, 0) << FromFiles.Out;
  EXPECT_NE(FromFiles.Out.find("slot c0 s2 Mismatch: the run reports \"S2 ZC10R777 Mismatch\""), std::string::npos)
      << FromFiles.Out;
  EXPECT_NE(FromFiles.Out.find("metric DbHash changed: the run reports \"DB Verify Fail\""), std::string::npos);

  // Without the CMOS copy the platform hierarchy refuses.
  Result Empty = Nv("capture --state " + Q(mState) + " --event-log " + Q(P("changed.log")));
  EXPECT_EQ(Empty.Exit, 1);
  EXPECT_NE(Empty.Out.find("0x9A2"), std::string::npos) << Empty.Out;
  Result Accept = Nv("accept --state " + Q(mState) + " --event-log " + Q(P("changed.log")) + " --cmos " + Q(mState));
  ASSERT_EQ(Accept.Exit, 0) << Accept.Out;
  ExpectReferenceIsCurrent(NvRead(mTcti, kReference, 308), NvRead(mTcti, kCurrent, 256));
  EXPECT_TRUE(Boot("sas-server-disk-swapped-db-changed.json", "after.log").empty());
  Result Same = Nv("diff --state " + Q(mState) + " --event-log " + Q(P("after.log")));
  EXPECT_EQ(Same.Out, "the run reports nothing\n");
}

TEST_F(EmulatedMachine, BadInputIsRefusedWithItsMessageAndNoRecordWritten) {
  ASSERT_NO_FATAL_FAILURE(Factory());
  EXPECT_EQ(Boot("sas-server-disk-swapped-db-changed.json", "changed.log").size(), 2u);
  const Bytes Reference = NvRead(mTcti, kReference, 308), Slots = NvRead(mTcti, kSlots, 782);
  const Bytes Log = ReadFile(P("changed.log"));
  WriteFile(P("cut.log"), Bytes(Log.begin(), Log.end() - 7));
  WriteFile(P("short.bin"), Bytes(300, 0));
  WriteFile(P("wrong-auth"), Bytes(16, 0x5A));
  ASSERT_EQ(Nv("define --state " + Q(P("blank.state"))).Exit, 0);
  ASSERT_TRUE(emu::tpm::Tcg2EventLog(4096, {{0x000B, 32}}).WriteToFile(P("no-events.log")));
  ASSERT_TRUE(emu::tpm::Tcg2EventLog(4096, {{0x000B, 5}}).WriteToFile(P("short-digests.log")));
  ASSERT_TRUE(emu::tpm::Tcg2EventLog(4096, {{0x0027, 32}}).WriteToFile(P("unknown-bank.log")));
  const std::string Accept = "accept --state " + Q(mState) + " --cmos " + Q(mState) + " --event-log ";
  struct Case {
    const char *Name;
    std::string Args;
    int Exit;
    std::string Message;
  } Cases[] = {
      {"log of another boot", Accept + Q(P("first.log")), 1, "the log does not replay: PCR 6 (sha1)"},
      {"cut log", Accept + Q(P("cut.log")), 2, "not a TCG event log: it ends inside a record"},
      {"record file of the wrong size",
       "show --reference " + Q(P("short.bin")) + " --current " + Q(P("short.bin")) + " --slots " + Q(P("short.bin")), 2,
       "short.bin: 300 bytes, but MetricReferenceRecord is 308 bytes"},
      {"missing index", "show --tcti " + Q(std::string("cmd:") + NV_HELPER + " " + P("none.state")), 1, ""},
      {"wrong authorization",
       "accept --state " + Q(mState) + " --auth-file " + Q(P("wrong-auth")) + " --event-log " + Q(P("changed.log")), 1,
       "TPM_RC_BAD_AUTH + S1 (0x9A2)"},
      {"unparsable TCTI", "show --tcti 'nosuch:x=1'", 2, "TCTI \"nosuch:x=1\": the TCTI loader cannot open it"},
      {"machine never booted", "capture --state " + Q(P("blank.state")) + " --event-log " + Q(P("no-events.log")), 1,
       "MetricCurrentRecord is all zero: no run has measured this machine yet"},
      {"header with a wrong digest size", Accept + Q(P("short-digests.log")), 2,
       "the event log header gives sha256 digests of 5 bytes, not 32"},
      {"no bank the tool can hash", Accept + Q(P("unknown-bank.log")), 2,
       "unknown-bank.log: the event log holds no digest bank this tool can hash"},
  };
  // A machine whose indices were never defined.
  ASSERT_EQ(Sh(std::string(NV_HELPER) + " --new " + Q(P("none.state")) + " </dev/null").Exit, 0);
  Cases[3].Message = "index 0x01800110 (MetricCurrentRecord) is not defined: the run cannot write it";
  for (const Case &C : Cases) {
    Result R = Nv(C.Args);
    EXPECT_EQ(R.Exit, C.Exit) << C.Name << "\n" << R.Out;
    EXPECT_NE(R.Out.find(C.Message), std::string::npos) << C.Name << "\n" << R.Out;
    EXPECT_EQ(NvRead(mTcti, kReference, 308), Reference) << C.Name;
    EXPECT_EQ(NvRead(mTcti, kSlots, 782), Slots) << C.Name;
  }
  // The authorization is never shown.
  Result Wrong = Nv(Cases[4].Args);
  EXPECT_EQ(Wrong.Out.find("5a5a"), std::string::npos);
  EXPECT_EQ(Wrong.Out.find("ZZZZ"), std::string::npos);
}

// accept stopped at each of its three TPM2_NV_Write commands, in both ways
// a stop comes: the stream cut before the write reaches the TPM (a pulled
// cable), and the tool killed (SIGKILL, with its transport) right after the
// TPM answered it. Every pair left is either a whole old or new pair or is
// flagged by show; a boot of the machine that differs from the slot list
// the TPM holds reports slot 2; and the next accept completes the pair,
// after which the accepted machine boots without a report.
TEST_F(EmulatedMachine, AcceptStoppedAtEachWriteLeavesAPairTheNextBootReportsOn) {
  ASSERT_NO_FATAL_FAILURE(Factory());
  const Bytes OldReference = NvRead(mTcti, kReference, 308), OldSlots = NvRead(mTcti, kSlots, 782);
  ASSERT_EQ(Boot("sas-server-disk-swapped-db-changed.json", "changed.log").size(), 2u);
  const std::string Base = P("base.state");
  fs::copy_file(mState, Base);
  const std::string Accept = "accept --cmos " + Q(mState) + " --event-log " + Q(P("changed.log"));
  ASSERT_EQ(Nv(Accept + " --state " + Q(mState)).Exit, 0);
  const Bytes NewReference = NvRead(mTcti, kReference, 308), NewSlots = NvRead(mTcti, kSlots, 782);
  ASSERT_NE(NewSlots, OldSlots);

  struct Stop {
    const char *Mode;  // "" cuts the stream, "--kill-after " kills the tool
    int Nth;
    const char *Pair;  // what show says of the pair left
  } Stops[] = {
      {"", 1, "paired"},  {"", 2, "interrupted"},  {"", 3, "interrupted"},
      {"--kill-after ", 1, "interrupted"}, {"--kill-after ", 2, "interrupted"}, {"--kill-after ", 3, "paired"},
  };
  for (const Stop &S : Stops) {
    const std::string Name = std::string(*S.Mode ? "killed after write " : "cut at write ") + std::to_string(S.Nth);
    SCOPED_TRACE(Name);
    fs::copy_file(Base, mState, fs::copy_options::overwrite_existing);
    fs::remove(P("counter"));
    const std::string Tcti = std::string("cmd:") + CUT_STREAM + " " + S.Mode + "0x137 " + std::to_string(S.Nth) + " " +
                             P("counter") + " " + NV_HELPER + " " + mState;
    Result R = Sh("setsid " + std::string(CORVANE_NV) + " " + Accept + " --tcti " + Q(Tcti));
    EXPECT_NE(R.Exit, 0) << R.Out;
    const Bytes Reference = NvRead(mTcti, kReference, 308), Slots = NvRead(mTcti, kSlots, 782);
    Result Show = Nv("show --json --state " + Q(mState));
    ASSERT_EQ(Show.Exit, 0) << Show.Out;
    const Json Shown = Json::parse(Show.Out);
    EXPECT_EQ(Shown["pair"], S.Pair);
    const bool Whole = (Reference == OldReference && Slots == OldSlots) ||
                       (Reference == NewReference && Slots == NewSlots);
    // Never a mixed pair left unflagged.
    if (!Whole) {
      EXPECT_NE(Shown["pair"], "paired");
      EXPECT_FALSE(Shown["index_warnings"].empty());
    }
    // The machine that differs from the slot list there is reported.
    fs::copy_file(mState, P("stopped.state"), fs::copy_options::overwrite_existing);
    const bool NewList = Slots == NewSlots;
    const std::vector<std::string> Reported =
        Boot(NewList ? "sas-server.json" : "sas-server-disk-swapped-db-changed.json", "after-stop.log");
    EXPECT_NE(std::find_if(Reported.begin(), Reported.end(),
                           [](const std::string &T) { return T.rfind("S2 ", 0) == 0 && T.find("Mismatch") != T.npos; }),
              Reported.end());
    // The next accept completes it.
    fs::copy_file(P("stopped.state"), mState, fs::copy_options::overwrite_existing);
    Result Again = Nv(Accept + " --state " + Q(mState));
    ASSERT_EQ(Again.Exit, 0) << Again.Out;
    if (std::string(S.Pair) == "interrupted") {
      EXPECT_NE(Again.Out.find("found: interrupted pair: a capture or accept stopped before its last write"),
                std::string::npos)
          << Again.Out;
    }
    EXPECT_EQ(NvRead(mTcti, kReference, 308), NewReference);
    EXPECT_EQ(NvRead(mTcti, kSlots, 782), NewSlots);
    EXPECT_TRUE(Boot("sas-server-disk-swapped-db-changed.json", "completed.log").empty());
  }

  // A stream cut names what the TPM holds.
  fs::copy_file(Base, mState, fs::copy_options::overwrite_existing);
  fs::remove(P("counter"));
  Result Cut = Nv(Accept + " --tcti " +
                  Q(std::string("cmd:") + CUT_STREAM + " 0x137 2 " + P("counter") + " " + NV_HELPER + " " + mState));
  EXPECT_EQ(Cut.Exit, 1);
  EXPECT_NE(Cut.Out.find("accept: writing 0x01800108 (OemTpmNv2) with the CMOS copy of the platform authorization"),
            std::string::npos)
      << Cut.Out;
  EXPECT_NE(Cut.Out.find("the TPM holds an interrupted pair, which every corvane-nv command names; the next boot "
                         "compares the slots against the slot list there and reports what differs. Run the same accept "
                         "again: it writes both"),
            std::string::npos)
      << Cut.Out;
}

TEST_F(EmulatedMachine, DefineRefusesAnIndexWithOtherAttributesNamingTheTpmCode) {
  ASSERT_EQ(Nv("define --state " + Q(mState)).Exit, 0);
  Result Undefine = Sh("tpm2_nvundefine -T " + Q(mTcti) + " -C p 0x01800108 && tpm2_nvdefine -T " + Q(mTcti) +
                       " -C p -s 782 -a 'ppread|ppwrite|platformcreate|authread' 0x01800108");
  ASSERT_EQ(Undefine.Exit, 0) << Undefine.Out;
  Result R = Nv("define --state " + Q(mState));
  EXPECT_EQ(R.Exit, 1);
  EXPECT_NE(R.Out.find("0x01800108 (OemTpmNv2) exists with attributes 0x40050001 and 782 bytes, the run needs "
                       "0x42050001 and 782 bytes; TPM2_NV_DefineSpace answers TPM_RC_NV_DEFINED (0x14C)"),
            std::string::npos)
      << R.Out;
}

// define --replace cut at its second TPM2_NV_DefineSpace: the message says
// what each index holds and where the kept record is, and its commands,
// followed as written, put the record back; define --replace then finishes.
TEST_F(EmulatedMachine, DefineReplaceCutMidWaySaysWhatIsWhereAndHowToPutItBack) {
  ASSERT_EQ(Sh(std::string(NV_HELPER) + " --new " + Q(mState) + " </dev/null").Exit, 0);
  const std::vector<Bytes> Records = DefineOldAttributeIndices(mTcti, 0x41);
  ASSERT_EQ(Records.size(), 3u);
  // A platform authorization with a zero byte, as one random value in
  // sixteen has: the commands given must carry all of it.
  const Bytes Auth = {0x0a, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
  ASSERT_EQ(Sh("tpm2_changeauth -T " + Q(mTcti) + " -c p hex:0a00112233445566778899aabbccddee").Exit, 0);
  WriteFile(P("auth"), Auth);
  const std::string Cut =
      std::string("cmd:") + CUT_STREAM + " 0x12A 2 " + P("counter") + " " + NV_HELPER + " " + mState;
  const std::string InDir = "cd " + Q(mDir.string()) + " && ";
  Result R = Sh(InDir + CORVANE_NV + " define --replace --auth-file auth --tcti " + Q(Cut));
  EXPECT_EQ(R.Exit, 1);
  const std::string Says =
      "corvane-nv: define --replace of 0x01800110 (MetricCurrentRecord): TPM2_NV_DefineSpace with the platform "
      "authorization from auth: tcti:Response is malformed (0x000A0011). 0x01800110 (MetricCurrentRecord) is not "
      "defined now; its record is kept in corvane-nv.0x01800110.bin, which corvane-nv define puts back. By hand: "
      "tpm2_nvdefine -C p -P \"hex:$(od -An -v -tx1 AUTH | tr -d ' \\n')\" -s 256 -a "
      "'ppwrite|ppread|authread|no_da|platformcreate' 0x01800110 && tpm2_nvwrite -C p -P \"hex:$(od -An -v -tx1 AUTH "
      "| tr -d ' \\n')\" -i corvane-nv.0x01800110.bin 0x01800110. 0x01800107 (MetricReferenceRecord) was replaced "
      "already. 0x01800108 (OemTpmNv2) is untouched (AUTH: a file with the platform authorization; tpm2-tools take -T "
      "for the TPM). The owner hierarchy stays off (TPM2_HierarchyControl), so that no one else can define an index "
      "at the handle, until corvane-nv define finishes or the next boot (TPM2_Startup(CLEAR)). The copies of the "
      "indices that still hold their records can go (rm corvane-nv.0x01800108.bin); then run define --replace again "
      "for those still to convert";
  ASSERT_NE(R.Out.find(Says), std::string::npos) << R.Out;
  EXPECT_FALSE(fs::exists(P("corvane-nv.0x01800107.bin")));
  // The commands as the message gives them, with the TPM and the file of the platform authorization.
  const size_t From = Says.find("By hand: ") + 9;
  std::string PutBack = Says.substr(From, Says.find(". 0x01800107") - From);
  const std::string Remove = "rm corvane-nv.0x01800108.bin";
  for (const std::string Tool : {"tpm2_nvdefine", "tpm2_nvwrite"})
    PutBack.replace(PutBack.find(Tool), Tool.size(), Tool + " -T " + Q(mTcti));
  for (size_t At; (At = PutBack.find(" AUTH ")) != std::string::npos;) PutBack.replace(At, 6, " auth ");
  Result Back = Sh(InDir + PutBack + " && " + Remove);
  ASSERT_EQ(Back.Exit, 0) << PutBack << "\n" << Back.Out;
  EXPECT_EQ(NvRead(mTcti, kCurrent, 256), Records[1]);
  fs::remove(P("corvane-nv.0x01800110.bin"));
  Result Again = Sh(InDir + CORVANE_NV + " define --replace --auth-file auth --tcti " + Q(mTcti));
  ASSERT_EQ(Again.Exit, 0) << Again.Out;
  EXPECT_NE(Again.Out.find("0x01800108 (OemTpmNv2): replaced"), std::string::npos) << Again.Out;
  ExpectConvertedHolding(Records);
}

// define --replace killed right after each of its TPM commands in turn (the
// owner hierarchy off, each undefine, define and write, the owner hierarchy
// on): the next define --replace finds the records it kept, puts them back
// (never zeros), converts the rest and turns the owner hierarchy on again.
TEST_F(EmulatedMachine, DefineReplaceKilledAfterEachCommandThenDefinePutsTheRecordsBack) {
  ASSERT_EQ(Sh(std::string(NV_HELPER) + " --new " + Q(mState) + " </dev/null").Exit, 0);
  const std::vector<Bytes> Records = DefineOldAttributeIndices(mTcti, 0x51);
  ASSERT_EQ(Records.size(), 3u);
  WriteFile(P("auth"), Bytes(16, 0x42));
  std::string AuthHex;
  for (int I = 0; I < 16; I++) AuthHex += "42";
  ASSERT_EQ(Sh("tpm2_changeauth -T " + Q(mTcti) + " -c p hex:" + AuthHex).Exit, 0);
  fs::copy_file(mState, P("base.state"));
  const std::string InDir = "cd " + Q(mDir.string()) + " && ";
  const std::pair<const char *, int> Stops[] = {{"0x121", 1}, {"0x122", 1}, {"0x12A", 1}, {"0x137", 1},
                                               {"0x122", 2}, {"0x12A", 2}, {"0x137", 2}, {"0x122", 3},
                                               {"0x12A", 3}, {"0x137", 3}, {"0x121", 2}};
  for (const auto &[Code, Nth] : Stops) {
    SCOPED_TRACE(std::string(Code) + " number " + std::to_string(Nth));
    fs::copy_file(P("base.state"), mState, fs::copy_options::overwrite_existing);
    fs::remove(P("counter"));
    const std::string Kill = std::string("cmd:") + CUT_STREAM + " --kill-after " + Code + " " + std::to_string(Nth) +
                             " " + P("counter") + " " + NV_HELPER + " " + mState;
    Result Killed = Sh(InDir + "setsid " + CORVANE_NV + " define --replace --auth-file auth --tcti " + Q(Kill));
    EXPECT_NE(Killed.Exit, 0) << Killed.Out;
    Result Again = Sh(InDir + CORVANE_NV + " define --replace --auth-file auth --tcti " + Q(mTcti));
    ASSERT_EQ(Again.Exit, 0) << Again.Out;
    EXPECT_EQ(Again.Out.find("written with zeros"), std::string::npos) << Again.Out;
    ExpectConvertedHolding(Records);
    for (const char *Left : {"corvane-nv.0x01800107.bin", "corvane-nv.0x01800110.bin", "corvane-nv.0x01800108.bin",
                             "corvane-nv.owner-off"})
      EXPECT_FALSE(fs::exists(P(Left))) << Left;
  }
}

// TPM2_NV_DefineSpace(TPM_RH_OWNER, empty password) of 0x01800107, 308 bytes, ppwrite|ppread|authread|no_da.
const Bytes kOwnerDefinesTheReference = {0x80, 0x02, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x01, 0x2A, 0x40, 0x00,
                                         0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x40, 0x00, 0x00, 0x09, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x80, 0x01, 0x07, 0x00,
                                         0x0B, 0x02, 0x05, 0x00, 0x01, 0x00, 0x00, 0x01, 0x34};

// Should the handle be taken anyway (here: by someone with the platform
// value, who turns the owner hierarchy on again, and the owner defining the
// index), define --replace says exactly that, and its commands work: the
// platform removes the index and define puts the kept record back.
TEST_F(EmulatedMachine, DefineReplaceSaysWhenTheHandleWasTakenAnyway) {
  ASSERT_EQ(Sh(std::string(NV_HELPER) + " --new " + Q(mState) + " </dev/null").Exit, 0);
  const std::vector<Bytes> Records = DefineOldAttributeIndices(mTcti, 0x71);
  ASSERT_EQ(Records.size(), 3u);
  WriteFile(P("auth"), {});
  // TPM2_HierarchyControl(TPM_RH_PLATFORM, empty password, TPM_RH_OWNER, YES), then the owner's define.
  Bytes Inject = {0x80, 0x02, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x01, 0x21, 0x40, 0x00, 0x00, 0x0C, 0x00, 0x00,
                  0x00, 0x09, 0x40, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x01, 0x01};
  Inject.insert(Inject.end(), kOwnerDefinesTheReference.begin(), kOwnerDefinesTheReference.end());
  WriteFile(P("taken"), Inject);
  const std::string Race = std::string("cmd:") + CUT_STREAM + " --inject " + P("taken") + " 0x122 1 " + P("counter") +
                           " " + NV_HELPER + " " + mState;
  const std::string InDir = "cd " + Q(mDir.string()) + " && ";
  Result R = Sh(InDir + CORVANE_NV + " define --replace --auth-file auth --tcti " + Q(Race));
  EXPECT_EQ(R.Exit, 1) << R.Out;
  const Bytes Rc = ReadFile(P("taken.rc"));
  ASSERT_EQ(std::string(Rc.begin(), Rc.end()), "0 0");
  EXPECT_NE(R.Out.find("0x01800107 (MetricReferenceRecord) was taken meanwhile by an index the platform did not make "
                       "(attributes 0x02050001): the run does not trust it. Its owner removes it with tpm2_nvundefine "
                       "-C o 0x01800107"),
            std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("its record is kept in corvane-nv.0x01800107.bin"), std::string::npos) << R.Out;
  ASSERT_EQ(Sh("tpm2_nvundefine -T " + Q(mTcti) + " -C p 0x01800107").Exit, 0);
  Result Again = Sh(InDir + CORVANE_NV + " define --replace --auth-file auth --tcti " + Q(mTcti));
  ASSERT_EQ(Again.Exit, 0) << Again.Out;
  EXPECT_NE(Again.Out.find("0x01800107 (MetricReferenceRecord): defined, its record written back from "
                           "corvane-nv.0x01800107.bin"),
            std::string::npos)
      << Again.Out;
  ExpectConvertedHolding(Records);
}

// A record kept by an earlier define --replace beside an index that holds a
// record: define removes a copy equal to it, and refuses, naming it, one that
// differs or is not a whole record; nothing is changed then.
TEST_F(EmulatedMachine, DefineWeighsAKeptCopyAgainstTheIndex) {
  ASSERT_EQ(Nv("define --state " + Q(mState)).Exit, 0);
  const std::string InDir = "cd " + Q(mDir.string()) + " && ";
  struct Case {
    Bytes Copy;
    int Exit;
    const char *Says;
  } Cases[] = {
      {Bytes(308, 0), 0, "corvane-nv.0x01800107.bin, the copy an earlier define --replace kept, equals it and is removed"},
      {Bytes(308, 0x77), 1,
       "corvane-nv.0x01800107.bin holds the record an earlier define --replace kept of 0x01800107 "
       "(MetricReferenceRecord), which holds another now; nothing was changed"},
      {Bytes(12, 0), 1, "corvane-nv.0x01800107.bin (where define --replace keeps 0x01800107 (MetricReferenceRecord)'s "
                        "record) holds 12 bytes, the record is 308"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Says);
    WriteFile(P("corvane-nv.0x01800107.bin"), C.Copy);
    Result R = Sh(InDir + CORVANE_NV + " define --tcti " + Q(mTcti));
    EXPECT_EQ(R.Exit, C.Exit) << R.Out;
    EXPECT_NE(R.Out.find(C.Says), std::string::npos) << R.Out;
    EXPECT_EQ(fs::exists(P("corvane-nv.0x01800107.bin")), C.Exit != 0);
    EXPECT_EQ(NvRead(mTcti, kReference, 308), Bytes(308, 0));
  }
}

// Another program defining an index with the owner hierarchy right after
// define --replace undefined one (the worst moment of a racing loop): with
// the owner hierarchy off meanwhile the TPM refuses it, and the handle stays
// the platform's.
TEST_F(EmulatedMachine, DefineReplaceNeverHandsAHandleToTheOwner) {
  ASSERT_EQ(Sh(std::string(NV_HELPER) + " --new " + Q(mState) + " </dev/null").Exit, 0);
  const std::vector<Bytes> Records = DefineOldAttributeIndices(mTcti, 0x61);
  ASSERT_EQ(Records.size(), 3u);
  WriteFile(P("auth"), {});
  WriteFile(P("owner-define"), kOwnerDefinesTheReference);
  const std::string Race = std::string("cmd:") + CUT_STREAM + " --inject " + P("owner-define") + " 0x122 1 " +
                           P("counter") + " " + NV_HELPER + " " + mState;
  Result R = Sh("cd " + Q(mDir.string()) + " && " + CORVANE_NV + " define --replace --auth-file auth --tcti " + Q(Race));
  EXPECT_EQ(R.Exit, 0) << R.Out;
  const Bytes Rc = ReadFile(P("owner-define.rc"));
  EXPECT_EQ(std::string(Rc.begin(), Rc.end()), std::to_string(0x185)) << "TPM_RC_HIERARCHY + H1";
  EXPECT_EQ(NvRead(mTcti, kReference, 308), Records[0]);
  EXPECT_EQ(Nv("show --state " + Q(mState)).Out.find("has attributes"), std::string::npos);
}

// While corvane-nv holds the platform authorization (here at its first
// write), the value is in locked memory and the process dumps no core.
TEST_F(EmulatedMachine, ThePlatformValueStaysInLockedMemoryWithoutCoreDumps) {
  ASSERT_NO_FATAL_FAILURE(Factory());
  ASSERT_EQ(Boot("sas-server-db-changed.json", "changed.log").size(), 1u);
  const std::string Inspect = std::string("cmd:") + CUT_STREAM + " --inspect " + P("tool") + " 0x137 1 " +
                              P("counter") + " " + NV_HELPER + " " + mState;
  // Core dumps allowed as far as the hard limit goes: the tool itself turns them off.
  Result R = Sh("ulimit -c unlimited && " + std::string(CORVANE_NV) + " accept --cmos " + Q(mState) + " --event-log " +
                Q(P("changed.log")) + " --tcti " + Q(Inspect));
  ASSERT_EQ(R.Exit, 0) << R.Out;
  const Bytes Seen = ReadFile(P("tool"));
  const std::string Proc(Seen.begin(), Seen.end());
  ASSERT_EQ(Proc.rfind("corvane-nv\n", 0), 0u) << Proc;
  const size_t Locked = Proc.find("VmLck:");
  ASSERT_NE(Locked, std::string::npos) << Proc;
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer turns mlock into a no-op
  EXPECT_GE(std::stoul(Proc.substr(Locked + 6)), 4u) << Proc;
#endif
  const size_t Core = Proc.find("Max core file size");
  ASSERT_NE(Core, std::string::npos) << Proc;
  std::string Line = Proc.substr(Core, Proc.find('\n', Core) - Core);
  EXPECT_NE(Line.find(" 0 "), std::string::npos) << Line;
}

// An index the owner made at a record's handle (the owner authorization is
// empty by default; the platform did not make it, so its maker may undefine
// and redefine it at will): define and emuboot provision refuse it, naming
// how it is removed; capture and accept write nothing; show flags it.
TEST_F(EmulatedMachine, AnIndexTheOwnerMadeAtEachHandleIsRefusedAndFlagged) {
  ASSERT_TRUE(emu::tpm::Tcg2EventLog(4096, {{0x000B, 32}}).WriteToFile(P("no-events.log")));
  WriteFile(P("empty-auth"), {});
  for (auto [Index, Size, Name] : {std::tuple{kReference, 308, "MetricReferenceRecord"},
                                   std::tuple{kCurrent, 256, "MetricCurrentRecord"},
                                   std::tuple{kSlots, 782, "OemTpmNv2"}}) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%08x", Index);
    SCOPED_TRACE(Text);
    fs::remove(mState);
    ASSERT_EQ(Nv("define --state " + Q(mState)).Exit, 0);
    WriteFile(P("zeros.bin"), Bytes(Size, 0));
    Result Take = Sh("tpm2_nvundefine -T " + Q(mTcti) + " -C p " + Text + " && tpm2_nvdefine -T " + Q(mTcti) +
                     " -C o -s " + std::to_string(Size) + " -a 'ppwrite|ppread|authread|no_da' " + Text +
                     " && tpm2_nvwrite -T " + Q(mTcti) + " -C p -i " + Q(P("zeros.bin")) + " " + Text);
    ASSERT_EQ(Take.Exit, 0) << Take.Out;
    const std::string Named = std::string(Text) + " (" + Name + ")";
    Result Define = Nv("define --state " + Q(mState));
    EXPECT_EQ(Define.Exit, 1);
    EXPECT_NE(Define.Out.find(Named + " exists but is not the platform's (attributes 0x02050001, " +
                              std::to_string(Size) + " bytes, no TPMA_NV_PLATFORMCREATE): the run does not trust it. "
                              "Its owner removes it with tpm2_nvundefine -C o " + Text),
              std::string::npos)
        << Define.Out;
    Result Provision = Sh(std::string(EMUBOOT) + " provision " + Q(kExamples + "sas-server.json") + " --state " +
                          Q(mState));
    EXPECT_NE(Provision.Exit, 0);
    EXPECT_NE(Provision.Out.find(std::string(Text) + " " + Name + " exists but is not the platform's"),
              std::string::npos)
        << Provision.Out;
    Result Show = Nv("show --state " + Q(mState));
    EXPECT_NE(Show.Out.find("index " + Named + " has attributes 0x02050001 and " + std::to_string(Size) +
                            " bytes: the run does not trust it: not made by the platform (no TPMA_NV_PLATFORMCREATE)"),
              std::string::npos)
        << Show.Out;
    for (const std::string Command : {"capture --auth-file " + Q(P("empty-auth")), "accept --cmos " + Q(mState)}) {
      Result R = Nv(Command + " --state " + Q(mState) + " --event-log " + Q(P("no-events.log")));
      EXPECT_EQ(R.Exit, 1) << Command;
      EXPECT_NE(R.Out.find(": nothing was written: index " + Named + " has attributes 0x02050001"), std::string::npos)
          << Command << "\n"
          << R.Out;
    }
    // The platform's command the message names takes the handle back.
    Result Remove = Sh("tpm2_nvundefine -T " + Q(mTcti) + " -C p " + Text);
    EXPECT_EQ(Remove.Exit, 0) << Remove.Out;
    EXPECT_EQ(Nv("define --state " + Q(mState)).Exit, 0);
  }
}

// The current record's index redefined by whoever has the platform value
// (root, with the CMOS copy) with TPMA_NV_WRITEDEFINE and locked: the run can
// no longer write it, and show and diff say that the record shown is stale.
TEST_F(EmulatedMachine, AWriteLockedCurrentRecordIsFlagged) {
  ASSERT_EQ(Nv("define --state " + Q(mState)).Exit, 0);
  WriteFile(P("zeros.bin"), Bytes(256, 0));
  Result Lock = Sh("tpm2_nvundefine -T " + Q(mTcti) + " -C p 0x01800110 && tpm2_nvdefine -T " + Q(mTcti) +
                   " -C p -s 256 -a 'ppwrite|ppread|authread|no_da|platformcreate|writedefine' 0x01800110 && "
                   "tpm2_nvwrite -T " + Q(mTcti) + " -C p -i " + Q(P("zeros.bin")) + " 0x01800110 && tpm2_nvwritelock -T " +
                   Q(mTcti) + " -C p 0x01800110");
  ASSERT_EQ(Lock.Exit, 0) << Lock.Out;
  for (const char *Command : {"show", "diff"}) {
    Result R = Nv(std::string(Command) + " --state " + Q(mState));
    EXPECT_EQ(R.Exit, 0) << R.Out;
    EXPECT_NE(R.Out.find("index 0x01800110 (MetricCurrentRecord) has attributes 0x42052801 and 256 bytes: the run does "
                         "not trust it: write-locked (TPMA_NV_WRITELOCKED): the run cannot write this index: the "
                         "current record shown is not this boot's"),
              std::string::npos)
        << Command << "\n"
        << R.Out;
  }
}

// A log changed where the replay does not look: the inventory event's data
// replaced under kept digests (it still replays into PCR 6, but no longer
// hashes to its own digests), or its type changed (no digest covers it, so
// the event that holds the inventory SnHash was measured from is no
// inventory event). Every command that reads the log refuses it (exit 2,
// the event's offset named), and nothing is written.
TEST_F(EmulatedMachine, AChangedInventoryEventIsRefusedWithItsOffset) {
  ASSERT_NO_FATAL_FAILURE(Factory());
  ASSERT_EQ(Boot("sas-server-disk-swapped-db-changed.json", "changed.log").size(), 2u);
  const Bytes Reference = NvRead(mTcti, kReference, 308), Slots = NvRead(mTcti, kSlots, 782);
  const Bytes Log = ReadFile(P("changed.log"));
  ASSERT_EQ(Bytes(Log.begin() + 81, Log.begin() + 85), (Bytes{0x00, 0x10, 0x00, 0x80}));  // 0x80001000 at offset 77
  struct Case {
    const char *Name;
    std::function<void(Bytes &)> Change;
    const char *Says;
  } Cases[] = {
      {"data forged",
       [](Bytes &L) {
         const std::string New = "ZC10R777", Old = "ZC10A003";  // the swapped disk's serial, and the one it replaced
         std::copy(Old.begin(), Old.end(), std::search(L.begin(), L.end(), New.begin(), New.end()));
       },
       "changed.log.x: PCR 6 event at offset 77 (type 0x80001000): its data does not hash to its sha1 digest; the "
       "log contradicts itself and is not used"},
      {"retyped",
       [](Bytes &L) {
         L[81] = 0x0D;
         L[82] = L[84] = 0;
       },
       "changed.log.x: the PCR 6 event at offset 77 holds the inventory the current record's SnHash was measured "
       "from, but its type is 0x0000000D, not 0x80001000"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes Changed = Log;
    C.Change(Changed);
    WriteFile(P("changed.log.x"), Changed);
    for (const std::string &Command : {"diff --state " + Q(mState), "show --state " + Q(mState),
                                       "accept --state " + Q(mState) + " --cmos " + Q(mState),
                                       "capture --state " + Q(mState) + " --cmos " + Q(mState)}) {
      Result R = Nv(Command + " --event-log " + Q(P("changed.log.x")));
      EXPECT_EQ(R.Exit, 2) << Command << "\n" << R.Out;
      EXPECT_NE(R.Out.find(C.Says), std::string::npos) << Command << "\n" << R.Out;
      EXPECT_EQ(R.Out.find("no slot change"), std::string::npos);
    }
  }
  EXPECT_EQ(NvRead(mTcti, kReference, 308), Reference);
  EXPECT_EQ(NvRead(mTcti, kSlots, 782), Slots);
}

// Anyone with TPM access may extend PCR 6 after the boot: the log no longer
// replays, and the tools say so instead of blaming the log; --pcr6-extended
// ties the log by its inventory alone, which still refuses another boot's.
TEST_F(EmulatedMachine, Pcr6ExtendedAfterTheBootIsNamedAndTheInventoryTiesTheLog) {
  ASSERT_NO_FATAL_FAILURE(Factory());
  const std::vector<std::string> Reported = Boot("sas-server-disk-swapped-db-changed.json", "changed.log");
  ASSERT_EQ(Reported.size(), 2u);
  ASSERT_EQ(Sh("tpm2_pcrextend -T " + Q(mTcti) + " 6:sha256=" + std::string(64, 'a')).Exit, 0);
  const std::string Log = " --event-log " + Q(P("changed.log"));
  Result Diff = Nv("diff --state " + Q(mState) + Log);
  EXPECT_EQ(Diff.Exit, 1);
  EXPECT_NE(Diff.Out.find("changed.log: PCR 6 was extended after the boot: PCR 6 (sha256) from its events is"),
            std::string::npos)
      << Diff.Out;
  EXPECT_NE(Diff.Out.find("--pcr6-extended ties the log to the current record by its inventory alone"),
            std::string::npos)
      << Diff.Out;
  EXPECT_EQ(Diff.Out.find("this is not the log of the TPM's current boot"), std::string::npos) << Diff.Out;
  Result Tied = Nv("diff --json --pcr6-extended --state " + Q(mState) + Log);
  ASSERT_EQ(Tied.Exit, 0) << Tied.Out;
  EXPECT_EQ(Json::parse(Tied.Out)["reports"].get<std::vector<std::string>>(), Reported);
  Result Other = Nv("accept --pcr6-extended --cmos " + Q(mState) + " --state " + Q(mState) + " --event-log " +
                    Q(P("first.log")));
  EXPECT_EQ(Other.Exit, 1);
  EXPECT_NE(Other.Out.find("is not the one the current record's SnHash was measured from"), std::string::npos)
      << Other.Out;
  Result Accept = Nv("accept --pcr6-extended --cmos " + Q(mState) + " --state " + Q(mState) + Log);
  ASSERT_EQ(Accept.Exit, 0) << Accept.Out;
  EXPECT_NE(Accept.Out.find("PCR 6 was extended after the boot, so it is not compared"), std::string::npos)
      << Accept.Out;
  EXPECT_TRUE(Boot("sas-server-disk-swapped-db-changed.json", "after.log").empty());
}

// Four accepts at once and another tool extending PCR 16 through the same
// state file: the machine's lock keeps each tool's commands together, so
// every accept finishes with the whole pair and no extend is lost.
TEST_F(EmulatedMachine, ConcurrentAcceptsAndAnotherToolNeverInterleave) {
  ASSERT_NO_FATAL_FAILURE(Factory());
  ASSERT_EQ(Boot("sas-server-disk-swapped-db-changed.json", "changed.log").size(), 2u);
  const std::string Digest(64, 'b');
  std::string Script;
  for (int I = 0; I < 4; I++) {
    Script += "(" + std::string(CORVANE_NV) + " accept --state " + Q(mState) + " --cmos " + Q(mState) +
              " --event-log " + Q(P("changed.log")) + " >" + Q(P("accept." + std::to_string(I))) + " 2>&1; echo $? >" +
              Q(P("rc." + std::to_string(I))) + ") & ";
  }
  constexpr int kExtends = 6;
  for (int I = 0; I < kExtends; I++) Script += "tpm2_pcrextend -T " + Q(mTcti) + " 16:sha256=" + Digest + "; ";
  Result R = Sh(Script + "wait");
  for (int I = 0; I < 4; I++) {
    const Bytes Rc = ReadFile(P("rc." + std::to_string(I)));
    EXPECT_EQ(std::string(Rc.begin(), Rc.end()), "0\n") << Bytes(ReadFile(P("accept." + std::to_string(I)))).size();
  }
  Bytes Pcr(32, 0);
  const Bytes D(32, 0xbb);
  for (int I = 0; I < kExtends; I++) {
    Bytes Chain = Pcr;
    Chain.insert(Chain.end(), D.begin(), D.end());
    Pcr = Hash(Chain, EVP_sha256());
  }
  EXPECT_NE(Sh("tpm2_pcrread -T " + Q(mTcti) + " sha256:16").Out.find("0x" + [&] {
    std::string Upper = Hex(Pcr);
    for (char &C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return Upper;
  }()),
            std::string::npos);
  Result Show = Nv("show --json --state " + Q(mState));
  ASSERT_EQ(Show.Exit, 0) << Show.Out;
  EXPECT_EQ(Json::parse(Show.Out)["pair"], "paired");
  EXPECT_TRUE(Boot("sas-server-disk-swapped-db-changed.json", "after.log").empty());
}

// corvane-nv-tpm keeps the running TPM after each command that changes it,
// so a helper killed right after its answer (as a transport may stop it)
// loses nothing of the machine.
TEST_F(EmulatedMachine, HelperKilledAfterAWriteKeepsTheRunningTpm) {
  ASSERT_NO_FATAL_FAILURE(Factory());
  const std::string Pcr = Sh("tpm2_pcrread -T " + Q(mTcti) + " sha256:6").Out;
  ASSERT_EQ(Pcr.find("0x0000000000000000000000000000000000000000000000000000000000000000"), std::string::npos) << Pcr;
  int In[2], Out[2];
  ASSERT_EQ(::pipe(In), 0);
  ASSERT_EQ(::pipe(Out), 0);
  const pid_t Helper = ::fork();
  if (Helper == 0) {
    ::dup2(In[0], 0);
    ::dup2(Out[1], 1);
    ::execl(NV_HELPER, NV_HELPER, mState.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(In[0]);
  ::close(Out[1]);
  // TPM2_PCR_Extend of PCR 16 (sha256) with the empty password.
  Bytes Command = {0x80, 0x02, 0, 0, 0, 0x41, 0, 0, 0x01, 0x82, 0, 0, 0, 0x10, 0, 0,   0,
                   9,    0x40, 0, 0, 9, 0,    0, 0, 0,    0,    0, 0, 0, 1,    0, 0x0B};
  Command.insert(Command.end(), 32, 0x77);
  ASSERT_EQ(Command.size(), 0x41u);
  ASSERT_EQ(::write(In[1], Command.data(), Command.size()), static_cast<ssize_t>(Command.size()));
  uint8_t Response[10] = {};
  ASSERT_EQ(::read(Out[0], Response, sizeof Response), 10);
  EXPECT_EQ(Bytes(Response + 6, Response + 10), (Bytes{0, 0, 0, 0}));
  ::kill(Helper, SIGKILL);
  ::waitpid(Helper, nullptr, 0);
  ::close(In[1]);
  ::close(Out[0]);
  EXPECT_EQ(Sh("tpm2_pcrread -T " + Q(mTcti) + " sha256:6").Out, Pcr);
  Bytes Extend(32, 0);
  Extend.insert(Extend.end(), 32, 0x77);
  std::string Pcr16 = Hex(Hash(Extend, EVP_sha256()));
  for (char &C : Pcr16) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  EXPECT_NE(Sh("tpm2_pcrread -T " + Q(mTcti) + " sha256:16").Out.find("0x" + Pcr16), std::string::npos);
}

// The slot comparison as the run makes it, from record files and a log: one
// branch by the two counts, and texts cut after 31 characters; beside it
// every change per slot, those the run does not report marked so, and the
// limits past which the run may not see every disk.
class RecordFiles : public Workspace {
 protected:
  // diff --json of a slot list and a boot's inventory, with only SnHash
  // differing from the reference (SnHash: the inventory's SHA-256, unless given).
  Result Diff(const std::vector<std::pair<uint8_t, std::string>> &Known,
              const std::vector<std::pair<uint8_t, std::string>> &Disks, const std::string &Json = " --json",
              std::optional<Bytes> SnHash = std::nullopt) {
    auto Key = [](uint8_t Slot) { return std::string("c\0s", 3) + static_cast<char>(Slot) + std::string(2, '\0'); };
    Bytes Slots(782, 0);
    Slots[0] = static_cast<uint8_t>(Known.size());
    for (size_t I = 0; I < Known.size(); I++) {
      const std::string Entry = Key(Known[I].first) + Known[I].second;
      std::copy(Entry.begin(), Entry.end(), Slots.begin() + 2 + 26 * I);
    }
    std::string Inventory;
    for (const auto &[Slot, Serial] : Disks) Inventory += Key(Slot) + Serial;
    const Bytes Data(Inventory.begin(), Inventory.end());
    emu::tpm::Tcg2EventLog Log(8192, {{0x000B, 32}});
    Log.Append(6, 0x80001000, {{0x000B, Hash(Data, EVP_sha256())}}, Data.data(), Data.size());
    EXPECT_TRUE(Log.WriteToFile(P("boot.log")));
    Bytes Current(256, 0);
    const Bytes Sn = SnHash.value_or(Hash(Data, EVP_sha256()));
    std::copy(Sn.begin(), Sn.end(), Current.begin() + 160);  // only SnHash differs
    WriteFile(P("ref.bin"), Bytes(308, 0));
    WriteFile(P("cur.bin"), Current);
    WriteFile(P("slots.bin"), Slots);
    return Sh(std::string(CORVANE_NV) + " diff" + Json + " --reference " + Q(P("ref.bin")) + " --current " +
              Q(P("cur.bin")) + " --slots " + Q(P("slots.bin")) + " --event-log " + Q(P("boot.log")));
  }
};

TEST_F(RecordFiles, DiffGivesTheSlotReportsOfEachBranchAndEveryChange) {
  struct Case {
    const char *Name;
    std::vector<std::pair<uint8_t, std::string>> Known, Disks;
    std::vector<std::string> Reports;
    // Each change as "kind slot serial[ from-slot] reported|unreported".
    std::vector<std::string> Changes;
  } Cases[] = {
      {"replaced, 20-character serial",
       {{1, "AAA"}, {12, "OLD"}},
       {{1, "AAA"}, {12, "ABCDEFGHIJKLMNOPQRST"}},
       {"S12 ABCDEFGHIJKLMNOPQRST Mismat"},
       {"replaced 12 ABCDEFGHIJKLMNOPQRST reported"}},
      {"lost", {{1, "AAA"}, {2, "BBB"}}, {{1, "AAA"}}, {"S2 BBB Lost"}, {"lost 2 BBB reported"}},
      {"added, a changed serial not looked at",
       {{1, "AAA"}},
       {{1, "XXX"}, {7, "DDD"}},
       {"S7 DDD Added"},
       {"replaced 1 XXX unreported", "added 7 DDD reported"}},
      {"a disk pulled from slot 3 while another appears in slot 12: equal counts, nothing reported",
       {{1, "AAA"}, {3, "CCC"}},
       {{1, "AAA"}, {12, "NEW"}},
       {},
       {"lost 3 CCC unreported", "added 12 NEW unreported"}},
      {"a disk moved from slot 3 to slot 12",
       {{1, "AAA"}, {3, "CCC"}},
       {{1, "AAA"}, {12, "CCC"}},
       {},
       {"moved 12 CCC 3 unreported"}},
      {"a disk moved from slot 3 to slot 12, one lost: the run reports the move as lost",
       {{1, "AAA"}, {3, "CCC"}},
       {{12, "CCC"}},
       {"S1 AAA Lost", "S3 CCC Lost"},
       {"lost 1 AAA reported", "moved 12 CCC 3 reported"}},
      {"two disks swapped",
       {{1, "AAA"}, {2, "BBB"}},
       {{1, "BBB"}, {2, "AAA"}},
       {"S1 BBB Mismatch", "S2 AAA Mismatch"},
       {"replaced 1 BBB 2 reported", "replaced 2 AAA 1 reported"}},
  };
  for (const Case &C : Cases) {
    Result R = Diff(C.Known, C.Disks);
    ASSERT_EQ(R.Exit, 0) << C.Name << "\n" << R.Out;
    const Json Out = Json::parse(R.Out);
    EXPECT_EQ(Out["reports"].get<std::vector<std::string>>(), C.Reports) << C.Name;
    std::vector<std::string> Changes;
    for (const Json &Change : Out["slot_changes"]) {
      std::string Row = Change["change"].get<std::string>() + " " + std::to_string(Change["slot"].get<int>()) + " " +
                        Change["serial"].get<std::string>();
      if (Change.contains("moved_from")) Row += " " + std::to_string(Change["moved_from"]["slot"].get<int>());
      Row += Change["reported_by_run"].get<bool>() ? " reported" : " unreported";
      EXPECT_EQ(Change["run_reports"].size(), Change["reported_by_run"].get<bool>() ? 1u : 0u) << C.Name;
      Changes.push_back(Row);
    }
    EXPECT_EQ(Changes, C.Changes) << C.Name;
    EXPECT_TRUE(Out["unmeasured_disks_possible"].empty()) << C.Name;
  }
  // The text says the same, each change the run does not report marked so.
  Result Text = Diff({{1, "AAA"}, {3, "CCC"}}, {{1, "AAA"}, {12, "CCC"}}, "");
  EXPECT_EQ(Text.Out,
            "metric SnHash changed: the run compares the slots\nthe run reports nothing\n"
            "change c0 s12 moved: \"CCC\" from c0 s3; not reported by the run\n");
}

TEST_F(RecordFiles, DiffSaysWhenTheRunMayNotSeeEveryDisk) {
  std::vector<std::pair<uint8_t, std::string>> Sixteen;
  for (uint8_t Slot = 0; Slot < 16; Slot++) Sixteen.push_back({Slot, "D" + std::to_string(Slot)});
  Result R = Diff(Sixteen, Sixteen, "");
  ASSERT_EQ(R.Exit, 0) << R.Out;
  EXPECT_NE(R.Out.find("controller c0 has 16 disks in this inventory; the run's disk search visits at most 16 "
                       "target/LUN pairs per adapter: more disks may be there unmeasured"),
            std::string::npos)
      << R.Out;
  Sixteen.pop_back();
  EXPECT_EQ(Diff(Sixteen, Sixteen, "").Out.find("unmeasured"), std::string::npos);
  // 30 disks: the inventory is full (and so is the adapter).
  std::vector<std::pair<uint8_t, std::string>> Thirty;
  for (uint8_t Slot = 0; Slot < 30; Slot++) Thirty.push_back({Slot, "A" + std::to_string(Slot)});
  Result Full = Diff(Thirty, Thirty);
  ASSERT_EQ(Full.Exit, 0) << Full.Out;
  std::vector<std::string> Limits;
  const Json Out = Json::parse(Full.Out);
  for (const Json &L : Out["unmeasured_disks_possible"]) Limits.push_back(L["text"]);
  EXPECT_EQ(Limits.size(), 2u);
  EXPECT_EQ(Limits.back(),
            "the inventory holds 30 disks, as many as the run keeps: more disks may be there unmeasured");
}

// show and diff take the log's inventory only when it is the one the current
// record's SnHash was measured from.
// The inventory is found by its content, the PCR 6 event whose data SnHash
// was measured from: a log without it, with it under another type, or with
// it twice is refused, naming the offsets.
TEST_F(RecordFiles, TheInventoryIsFoundByItsContent) {
  const std::string Disk = std::string("c\0s\1\0\0AAA", 9);
  const Bytes Data(Disk.begin(), Disk.end()), Other = {'c', 0, 's', 2, 0, 0, 'B'};
  struct Case {
    const char *Name;
    std::vector<std::pair<uint32_t, Bytes>> Events;  // PCR 6 events: type, data
    int Exit;
    const char *Says;
  } Cases[] = {
      {"none", {{0x0000000D, Other}}, 2, "no PCR 6 event holds the inventory the current record's SnHash"},
      {"retyped", {{0x0000000D, Data}}, 2,
       "the PCR 6 event at offset 65 holds the inventory the current record's SnHash was measured from, but its "
       "type is 0x0000000D"},
      {"twice", {{0x80001000, Data}, {0x0000000D, Data}}, 2, "the PCR 6 events at offsets 65 and 124 each hold"},
      {"found", {{0x0000000D, Other}, {0x80001000, Data}}, 0, "the run reports nothing"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    emu::tpm::Tcg2EventLog Log(8192, {{0x000B, 32}});
    for (const auto &[Type, Bytes] : C.Events)
      Log.Append(6, Type, {{0x000B, Hash(Bytes, EVP_sha256())}}, Bytes.data(), Bytes.size());
    ASSERT_TRUE(Log.WriteToFile(P("boot.log")));
    Bytes Reference(308, 0), Current(256, 0);
    const Bytes Sn = Hash(Data, EVP_sha256());
    std::copy(Sn.begin(), Sn.end(), Current.begin() + 160);
    std::copy(Sn.begin(), Sn.end(), Reference.begin() + 200);
    WriteFile(P("ref.bin"), Reference);
    WriteFile(P("cur.bin"), Current);
    WriteFile(P("slots.bin"), Bytes(782, 0));
    Result R = Sh(std::string(CORVANE_NV) + " diff --reference " + Q(P("ref.bin")) + " --current " + Q(P("cur.bin")) +
                  " --slots " + Q(P("slots.bin")) + " --event-log " + Q(P("boot.log")));
    EXPECT_EQ(R.Exit, C.Exit) << R.Out;
    EXPECT_NE(R.Out.find(C.Says), std::string::npos) << R.Out;
  }
}

TEST_F(RecordFiles, AnInventoryOtherThanTheCurrentRecordsIsRefused) {
  Result R = Diff({{1, "AAA"}}, {{1, "BBB"}}, "", Bytes(32, 0x11));
  EXPECT_EQ(R.Exit, 1);
  EXPECT_NE(R.Out.find("boot.log: the log's disk inventory is not the one the current record's SnHash was measured "
                       "from; give the log of the boot that wrote MetricCurrentRecord"),
            std::string::npos)
      << R.Out;
  EXPECT_EQ(R.Out.find("Mismatch"), std::string::npos);
}

// --- swtpm -----------------------------------------------------------------------------

// Binds a loopback port (0: any); the port, or 0 when it is taken.
int Bind(int Port, int *Socket) {
  *Socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(Port));
  if (::bind(*Socket, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0) return 0;
  socklen_t L = sizeof A;
  ::getsockname(*Socket, reinterpret_cast<sockaddr *>(&A), &L);
  return ntohs(A.sin_port);
}

// Two loopback ports P and P + 1 nobody listens on now (the swtpm TCTI
// takes the control channel at the next port).
int FreePortPair() {
  for (int Try = 0; Try < 50; Try++) {
    int First = -1, Second = -1;
    const int Port = Bind(0, &First);
    const bool Next = Port != 0 && Port < 65535 && Bind(Port + 1, &Second) != 0;
    ::close(First);
    if (Second >= 0) ::close(Second);
    if (Next) return Port;
  }
  return 0;
}

class Swtpm : public Workspace {
 protected:
  void TearDown() override {
    Stop();
    Workspace::TearDown();
  }
  // A power cycle: swtpm started afresh on the state directory (PCRs and the
  // platform authorization reset, NV kept), on ports chosen now.
  void Start() {
    Stop();
    fs::create_directories(P("tpm"));
    const int Port = FreePortPair(), Ctrl = Port + 1;
    mPid = ::fork();
    if (mPid == 0) {
      const std::string Server = "type=tcp,port=" + std::to_string(Port) + ",bindaddr=127.0.0.1";
      const std::string Control = "type=tcp,port=" + std::to_string(Ctrl) + ",bindaddr=127.0.0.1";
      const std::string State = "dir=" + P("tpm");
      ::execlp("swtpm", "swtpm", "socket", "--tpm2", "--server", Server.c_str(), "--ctrl", Control.c_str(), "--flags",
               "not-need-init,startup-clear", "--tpmstate", State.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    mTcti = "swtpm:host=127.0.0.1,port=" + std::to_string(Port);
    for (int I = 0; I < 100 && Sh("tpm2_getrandom -T " + Q(mTcti) + " 4 >/dev/null").Exit != 0; I++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void Stop() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGTERM);
    ::waitpid(mPid, nullptr, 0);
    mPid = -1;
  }
  // What a run does to the TPM, done with tpm2-tools: the inventory into
  // PCR 6 (sha256) with its event in a log, the current record written, and
  // the platform authorization changed to the value kept in a file.
  void Run(const std::string &Inventory, const std::string &Log) {
    Start();
    const Bytes Data(Inventory.begin(), Inventory.end());
    const Bytes Sha256 = Hash(Data, EVP_sha256());
    emu::tpm::Tcg2EventLog EventLog(4096, {{0x000B, 32}});
    EventLog.Append(6, 0x80001000, {{0x000B, Sha256}}, Data.data(), Data.size());
    ASSERT_TRUE(EventLog.WriteToFile(P(Log)));
    Bytes Current(256, 0x11);
    const Bytes Sn = Hash(Data, EVP_sm3());
    std::copy(Sn.begin(), Sn.end(), Current.begin() + 160);
    WriteFile(P("current.bin"), Current);
    WriteFile(P("auth"), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    Result R = Sh("tpm2_pcrextend -T " + Q(mTcti) + " 6:sha256=" + Hex(Sha256) + " && tpm2_nvwrite -T " + Q(mTcti) +
                  " -C p 0x01800110 -i " + Q(P("current.bin")) + " && tpm2_changeauth -T " + Q(mTcti) +
                  " -c p file:" + P("auth"));
    ASSERT_EQ(R.Exit, 0) << R.Out;
  }
  Result Nv(const std::string &Args) { return Sh(std::string(CORVANE_NV) + " " + Args + " --tcti " + Q(mTcti)); }

  pid_t mPid = -1;
  std::string mTcti;
};

const std::string kOneDisk = std::string("c\0s\3\0\0SER-0003", 14);

TEST_F(Swtpm, CaptureAndAcceptWithTheAuthorizationFromAFile) {
  if (Sh("command -v swtpm && command -v tpm2_changeauth").Exit != 0) GTEST_SKIP() << "swtpm or tpm2-tools missing";
  Start();
  Result Define = Nv("define");
  ASSERT_EQ(Define.Exit, 0) << Define.Out;
  ASSERT_NO_FATAL_FAILURE(Run(kOneDisk, "first.log"));
  Result Capture = Nv("capture --event-log " + Q(P("first.log")) + " --auth-file " + Q(P("auth")));
  ASSERT_EQ(Capture.Exit, 0) << Capture.Out;
  ExpectReferenceIsCurrent(NvRead(mTcti, kReference, 308), NvRead(mTcti, kCurrent, 256));
  Bytes Slots = NvRead(mTcti, kSlots, 782);
  EXPECT_EQ(Hex(Bytes(Slots.begin(), Slots.begin() + 2 + 26)),
            "0100" + Hex(Bytes(kOneDisk.begin(), kOneDisk.end())) + std::string(24, '0'));
  EXPECT_EQ(Nv("diff --event-log " + Q(P("first.log"))).Out, "the run reports nothing\n");

  // The disk in slot 3 replaced, then accepted.
  const std::string Replaced = std::string("c\0s\3\0\0NEW-0003", 14);
  ASSERT_NO_FATAL_FAILURE(Run(Replaced, "changed.log"));
  EXPECT_EQ(
      Nv("diff --event-log " + Q(P("changed.log"))).Out,
      "metric SnHash changed: the run compares the slots\nslot c0 s3 Mismatch: the run reports \"S3 NEW-0003 "
      "Mismatch\"\nchange c0 s3 replaced: \"SER-0003\" by \"NEW-0003\"; the run reports \"S3 NEW-0003 Mismatch\"\n");
  WriteFile(P("wrong-auth"), Bytes(16, 0x5A));
  // --after-reset excuses only a PCR 6 that was reset: this one holds a boot.
  Result Stale = Nv("accept --after-reset --event-log " + Q(P("first.log")) + " --auth-file " + Q(P("auth")));
  EXPECT_EQ(Stale.Exit, 1);
  EXPECT_NE(Stale.Out.find("the log does not replay"), std::string::npos) << Stale.Out;
  Result Wrong = Nv("accept --event-log " + Q(P("changed.log")) + " --auth-file " + Q(P("wrong-auth")));
  EXPECT_EQ(Wrong.Exit, 1);
  EXPECT_NE(Wrong.Out.find("(0x9A2)"), std::string::npos) << Wrong.Out;
  Result Accept = Nv("accept --event-log " + Q(P("changed.log")) + " --auth-file " + Q(P("auth")));
  ASSERT_EQ(Accept.Exit, 0) << Accept.Out;
  EXPECT_EQ(Nv("diff --event-log " + Q(P("changed.log"))).Out, "the run reports nothing\n");
  Slots = NvRead(mTcti, kSlots, 782);
  EXPECT_EQ(std::string(Slots.begin() + 8, Slots.begin() + 16), "NEW-0003");

  // The TPM reset since that boot (as a VM's swtpm is started afresh): PCR 6
  // no longer replays; --after-reset ties the log by its inventory alone,
  // so another boot's log is still refused.
  Start();
  Result Replay = Nv("capture --event-log " + Q(P("changed.log")));
  EXPECT_EQ(Replay.Exit, 1);
  EXPECT_NE(Replay.Out.find("the log does not replay: PCR 6 (sha256)"), std::string::npos) << Replay.Out;
  Result Other = Nv("capture --after-reset --event-log " + Q(P("first.log")));
  EXPECT_EQ(Other.Exit, 1);
  EXPECT_NE(Other.Out.find("is not the one the current record's SnHash was measured from"), std::string::npos)
      << Other.Out;
  Result Reset = Nv("capture --after-reset --event-log " + Q(P("changed.log")));
  EXPECT_EQ(Reset.Exit, 0) << Reset.Out;
  EXPECT_NE(Reset.Out.find("the TPM was reset since that boot"), std::string::npos) << Reset.Out;
}

// The slot list gone (a cut-off define --replace) or replaced by an index the
// owner made: with a changed inventory the run cannot compare the slots, and
// diff shows the one report it sends instead, beside what is wrong.
TEST_F(Swtpm, AnUnusableSlotListGivesTheSnVerifyFailReport) {
  if (Sh("command -v swtpm && command -v tpm2_nvundefine").Exit != 0) GTEST_SKIP() << "swtpm or tpm2-tools missing";
  const std::string Replaced = std::string("c\0s\3\0\0NEW-0003", 14);
  struct Case {
    const char *Name;
    std::string Then;  // after the slot list's index is undefined
    const char *Says;
  } Cases[] = {
      {"undefined", "true", "index 0x01800108 (OemTpmNv2) is not defined: the run cannot read it"},
      {"made by the owner", "tpm2_nvdefine -T TCTI -C o -s 782 -a 'ppwrite|ppread|authread|no_da' 0x01800108",
       "index 0x01800108 (OemTpmNv2) has attributes 0x02050001 and 782 bytes: the run does not trust it: not made "
       "by the platform"},
  };
  for (Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    fs::remove_all(P("tpm"));
    Start();
    ASSERT_EQ(Nv("define").Exit, 0);
    ASSERT_NO_FATAL_FAILURE(Run(kOneDisk, "first.log"));
    ASSERT_EQ(Nv("capture --event-log " + Q(P("first.log")) + " --auth-file " + Q(P("auth"))).Exit, 0);
    ASSERT_NO_FATAL_FAILURE(Run(Replaced, "changed.log"));
    for (size_t At; (At = C.Then.find("TCTI")) != std::string::npos;) C.Then.replace(At, 4, Q(mTcti));
    Result Gone = Sh("tpm2_nvundefine -T " + Q(mTcti) + " -C p -P file:" + P("auth") + " 0x01800108 && " + C.Then);
    ASSERT_EQ(Gone.Exit, 0) << Gone.Out;
    Result Diff = Nv("diff --event-log " + Q(P("changed.log")));
    EXPECT_EQ(Diff.Exit, 0) << Diff.Out;
    EXPECT_NE(Diff.Out.find(C.Says), std::string::npos) << Diff.Out;
    EXPECT_NE(Diff.Out.find("metric SnHash changed: the slot list is not trusted or cannot be read, so the run "
                            "reports \"SN Verify Fail\" instead of comparing the slots"),
              std::string::npos)
        << Diff.Out;
    Result Shown = Nv("diff --json --event-log " + Q(P("changed.log")));
    EXPECT_EQ(Json::parse(Shown.Out)["reports"], Json::parse(R"(["SN Verify Fail"])")) << Shown.Out;
  }
}

// On swtpm too: an index the owner made at each handle is refused by define,
// capture and accept, and flagged by show.
TEST_F(Swtpm, AnIndexTheOwnerMadeIsRefusedAndFlagged) {
  if (Sh("command -v swtpm && command -v tpm2_nvdefine").Exit != 0) GTEST_SKIP() << "swtpm or tpm2-tools missing";
  for (auto [Index, Size] : {std::pair{kReference, 308}, std::pair{kCurrent, 256}, std::pair{kSlots, 782}}) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%08x", Index);
    SCOPED_TRACE(Text);
    fs::remove_all(P("tpm"));
    Start();
    ASSERT_EQ(Nv("define").Exit, 0);
    ASSERT_NO_FATAL_FAILURE(Run(kOneDisk, "first.log"));
    ASSERT_EQ(Nv("capture --event-log " + Q(P("first.log")) + " --auth-file " + Q(P("auth"))).Exit, 0);
    // The owner's index holds the very record the platform's held.
    WriteFile(P("record.bin"), NvRead(mTcti, Index, Size));
    Result Take = Sh("tpm2_nvundefine -T " + Q(mTcti) + " -C p -P file:" + P("auth") + " " + Text +
                     " && tpm2_nvdefine -T " + Q(mTcti) + " -C o -s " + std::to_string(Size) +
                     " -a 'ppwrite|ppread|authread|no_da' " + Text + " && tpm2_nvwrite -T " + Q(mTcti) + " -C p -P file:" +
                     P("auth") + " -i " + Q(P("record.bin")) + " " + Text);
    ASSERT_EQ(Take.Exit, 0) << Take.Out;
    // As the run sees it: an untrusted reference counts as all zero.
    const bool AllReported = Nv("diff --event-log " + Q(P("first.log"))).Out.find(
                                 "metric SecureBootHash changed") != std::string::npos;
    EXPECT_EQ(AllReported, Index == kReference);
    Result Define = Nv("define --auth-file " + Q(P("auth")));
    EXPECT_EQ(Define.Exit, 1);
    EXPECT_NE(Define.Out.find(std::string(Text) + " (") , std::string::npos);
    EXPECT_NE(Define.Out.find("exists but is not the platform's"), std::string::npos) << Define.Out;
    EXPECT_NE(Nv("show").Out.find("the run does not trust it: not made by the platform"), std::string::npos);
    for (const char *Verb : {"capture", "accept"}) {
      Result R = Nv(std::string(Verb) + " --event-log " + Q(P("first.log")) + " --auth-file " + Q(P("auth")));
      EXPECT_EQ(R.Exit, 1) << Verb;
      EXPECT_NE(R.Out.find(std::string(Verb) + ": nothing was written: index " + Text), std::string::npos)
          << Verb << "\n"
          << R.Out;
    }
  }
}

// Only the platform writes the records: a write with the index's own (empty)
// authorization and one with the owner hierarchy are refused with the TPM's
// codes, while reads with the index's authorization still work.
TEST_F(Swtpm, OnlyThePlatformWritesTheRecords) {
  if (Sh("command -v swtpm && command -v tpm2_nvwrite").Exit != 0) GTEST_SKIP() << "swtpm or tpm2-tools missing";
  Start();
  ASSERT_EQ(Nv("define").Exit, 0);
  WriteFile(P("forged.bin"), Bytes(256, 0x66));
  struct Case {
    const char *Who;
    std::string Auth;
    const char *Code;
  } Cases[] = {
      {"the index's own empty authorization", "0x01800110", "(0x12F)"},  // TPM_RC_AUTH_UNAVAILABLE
      {"the owner hierarchy", "o", "(0x149)"},                           // TPM_RC_NV_AUTHORIZATION
  };
  for (const Case &C : Cases) {
    for (uint32_t Index : {kReference, kCurrent, kSlots}) {
      char Text[16];
      std::snprintf(Text, sizeof Text, "0x%08x", Index);
      Result R = Sh("tpm2_nvwrite -T " + Q(mTcti) + " -C " + (C.Auth == "o" ? "o" : Text) + " -i " +
                    Q(P("forged.bin")) + " " + Text);
      EXPECT_NE(R.Exit, 0) << C.Who << " " << Text;
      EXPECT_NE(R.Out.find(C.Code), std::string::npos) << C.Who << " " << Text << "\n" << R.Out;
    }
  }
  EXPECT_EQ(NvRead(mTcti, kCurrent, 256), Bytes(256, 0));
  EXPECT_EQ(NvRead(mTcti, kReference, 308), Bytes(308, 0));
  EXPECT_EQ(Sh("tpm2_nvwrite -T " + Q(mTcti) + " -C p -i " + Q(P("forged.bin")) + " 0x01800110").Exit, 0);
  EXPECT_EQ(NvRead(mTcti, kCurrent, 256), Bytes(256, 0x66));
}

// A machine provisioned with the former attributes (AUTHWRITE too): show
// flags each index, define refuses and names the command, and define
// --replace, with the platform authorization from a file, converts it with
// every record intact; the copies it kept meanwhile are gone afterwards.
TEST_F(Swtpm, DefineReplaceConvertsAnOldMachineKeepingItsRecords) {
  if (Sh("command -v swtpm && command -v tpm2_nvdefine").Exit != 0) GTEST_SKIP() << "swtpm or tpm2-tools missing";
  Start();
  const std::vector<Bytes> Records = DefineOldAttributeIndices(mTcti, 0x31);
  ASSERT_EQ(Records.size(), 3u);
  WriteFile(P("auth"), Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 10, 11, 12, 13, 14, 15, 16});
  ASSERT_EQ(Sh("tpm2_changeauth -T " + Q(mTcti) + " -c p file:" + P("auth")).Exit, 0);

  Result Show = Nv("show");
  EXPECT_EQ(Show.Exit, 0) << Show.Out;
  EXPECT_NE(Show.Out.find("index 0x01800110 (MetricCurrentRecord) has attributes 0x42050005 and 256 bytes: the run "
                          "does not trust it: besides the platform, anyone with TPM access (TPMA_NV_AUTHWRITE with the "
                          "index's empty authorization) can write it; corvane-nv define --replace defines it anew with "
                          "0x42050001 and keeps its record"),
            std::string::npos)
      << Show.Out;
  Result Refused = Nv("define --auth-file " + Q(P("auth")));
  EXPECT_EQ(Refused.Exit, 1);
  EXPECT_NE(Refused.Out.find("0x01800107 (MetricReferenceRecord) has attributes 0x42050005, 0x01800110 "
                             "(MetricCurrentRecord) has attributes 0x42050005, 0x01800108 (OemTpmNv2) has attributes "
                             "0x42050005: besides the platform, anyone with TPM access (TPMA_NV_AUTHWRITE with the "
                             "index's empty authorization) can rewrite them and so silence the check. corvane-nv "
                             "define --replace (with the platform authorization: --cmos or --auth-file) defines them "
                             "anew with 0x42050001 and keeps their records"),
            std::string::npos)
      << Refused.Out;

  // A copy left by an earlier attempt is never overwritten: refused, nothing changed.
  WriteFile(P("corvane-nv.0x01800110.bin"), Bytes{1});
  Result Kept =
      Sh("cd " + Q(mDir.string()) + " && " + CORVANE_NV + " define --replace --auth-file auth --tcti " + Q(mTcti));
  EXPECT_EQ(Kept.Exit, 1);
  EXPECT_NE(Kept.Out.find("corvane-nv.0x01800110.bin exists already (the copy an earlier define --replace kept?); "
                          "nothing was changed"),
            std::string::npos)
      << Kept.Out;
  EXPECT_NE(Nv("show").Out.find("has attributes 0x42050005"), std::string::npos);
  fs::remove(P("corvane-nv.0x01800110.bin"));
  EXPECT_FALSE(fs::exists(P("corvane-nv.0x01800107.bin")));

  // A wrong platform authorization: the first undefine is refused, nothing changed, no copy left.
  WriteFile(P("wrong-auth"), Bytes(16, 0x5A));
  Result Wrong = Sh("cd " + Q(mDir.string()) + " && " + CORVANE_NV +
                    " define --replace --auth-file wrong-auth --tcti " + Q(mTcti));
  EXPECT_EQ(Wrong.Exit, 1);
  EXPECT_NE(Wrong.Out.find("define --replace: TPM2_HierarchyControl (the owner hierarchy off while the indices are "
                           "undefined) with the platform authorization from wrong-auth: TPM_RC_BAD_AUTH + S1 (0x9A2): "
                           "wrong platform authorization. Nothing was changed"),
            std::string::npos)
      << Wrong.Out;
  EXPECT_FALSE(fs::exists(P("corvane-nv.0x01800107.bin")));
  EXPECT_EQ(NvRead(mTcti, kReference, 308), Records[0]);

  Result Replace =
      Sh("cd " + Q(mDir.string()) + " && " + CORVANE_NV + " define --replace --auth-file auth --tcti " + Q(mTcti));
  ASSERT_EQ(Replace.Exit, 0) << Replace.Out;
  EXPECT_NE(Replace.Out.find("0x01800107 (MetricReferenceRecord): replaced: attributes 0x42050005, which let anyone "
                             "with TPM access (TPMA_NV_AUTHWRITE with the index's empty authorization) write it too, "
                             "now 0x42050001, its record kept meanwhile in corvane-nv.0x01800107.bin, written back and "
                             "read back"),
            std::string::npos)
      << Replace.Out;
  EXPECT_EQ(NvRead(mTcti, kReference, 308), Records[0]);
  EXPECT_EQ(NvRead(mTcti, kCurrent, 256), Records[1]);
  EXPECT_EQ(NvRead(mTcti, kSlots, 782), Records[2]);
  for (const char *Copy : {"corvane-nv.0x01800107.bin", "corvane-nv.0x01800110.bin", "corvane-nv.0x01800108.bin"})
    EXPECT_FALSE(fs::exists(P(Copy))) << Copy;
  const std::string Public = Sh("tpm2_nvreadpublic -T " + Q(mTcti)).Out;
  EXPECT_EQ(Public.find("authwrite"), std::string::npos) << Public;
  size_t Converted = 0;
  for (size_t At = Public.find("value: 0x62050001"); At != std::string::npos;
       At = Public.find("value: 0x62050001", At + 1))
    Converted++;
  EXPECT_EQ(Converted, 3u) << Public;
  EXPECT_EQ(Nv("show").Out.find("has attributes"), std::string::npos);
  EXPECT_EQ(Nv("define --auth-file " + Q(P("auth"))).Exit, 0);
  EXPECT_NE(Sh("tpm2_nvwrite -T " + Q(mTcti) + " -C 0x01800107 -i " + Q(P("old.bin")) + " 0x01800107").Exit, 0);
}

}  // namespace
