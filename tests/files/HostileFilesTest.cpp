// SPDX-License-Identifier: BSD-2-Clause-Patent
// Files someone else prepared, handed to the host tools as a user would:
// every input that is a FIFO, a device, a directory or larger than its
// format allows is refused at once with exit 2 and the file named; a link
// planted where a tool writes never carries the write elsewhere; a link
// beside a scenario never makes the tool read outside its directory. In
// each case nothing is written: the machine's state file stays byte for
// byte, no file appears, the would-be victim keeps its bytes and its mtime.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RunCommand.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kScenario = std::string(SOURCE_DIR) + "/examples/sas-server.json";

Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

void WriteFile(const std::string &Path, const std::string &Text) { std::ofstream(Path, std::ios::binary) << Text; }

std::string Q(const std::string &Word) { return "'" + Word + "'"; }

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::tolower(C); });
  return Text;
}

void Replace(std::string *Text, const std::string &Marker, const std::string &With) {
  for (size_t At = Text->find(Marker); At != std::string::npos; At = Text->find(Marker, At + With.size())) {
    Text->replace(At, Marker.size(), With);
  }
}

// A file that must not change: its bytes and its modification time.
struct Victim {
  std::string Path;
  Bytes Content;
  timespec Modified{};
  explicit Victim(std::string P) : Path(std::move(P)) {
    WriteFile(Path, "root's file, not TPM state\n");
    Content = ReadFile(Path);
    struct stat Info {};
    ::stat(Path.c_str(), &Info);
    Modified = Info.st_mtim;
  }
  void ExpectUntouched() const {
    EXPECT_EQ(Content, ReadFile(Path)) << Path << " was written";
    struct stat Info {};
    ASSERT_EQ(0, ::stat(Path.c_str(), &Info));
    EXPECT_TRUE(Info.st_mtim.tv_sec == Modified.tv_sec && Info.st_mtim.tv_nsec == Modified.tv_nsec) << Path;
  }
};

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("hostile-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mDir);
    fs::create_directories(mDir / "home");
    mState = P("machine.state");
  }
  void TearDown() override { fs::remove_all(mDir); }

  std::string P(const std::string &Name) const { return (mDir / Name).string(); }

  // Runs a command line with the test's own HOME (so generated inputs stay
  // here) under a time limit: a tool blocked on a FIFO fails, it does not hang.
  int Run(const std::string &Command, std::string *Out) const {
    return tooltest::RunCommand(
        "cd " + Q(mDir.string()) + " && HOME=" + Q(P("home")) + " XDG_CACHE_HOME= timeout 60 " + Command, Out);
  }
  void MustRun(const std::string &Command) const {
    std::string Out;
    ASSERT_EQ(0, Run(Command, &Out)) << Command << "\n" << Out;
  }

  // Every file below the test directory, for "no file appeared".
  std::vector<std::string> Tree() const {
    std::vector<std::string> Names;
    for (const auto &E : fs::recursive_directory_iterator(mDir)) Names.push_back(E.path().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  fs::path mDir;
  std::string mState;
};

// Each input of each tool, given each hostile file in turn.
TEST_F(HostileFiles, EachInputThatIsNoRegularFileOrTooLargeIsRefusedAtOnce) {
  // A machine after its first boot, with that boot's log, and record dumps.
  MustRun(std::string(CORVANE_NV) + " define --state " + Q(mState));
  MustRun(std::string(EMUBOOT) + " boot " + Q(kScenario) + " --state " + Q(mState) + " --event-log " +
          Q(P("boot.log")) + " --log-level none");
  WriteFile(P("current.bin"), std::string(256, '\0'));
  WriteFile(P("slots.bin"), std::string(782, '\0'));
  ASSERT_EQ(0, ::mkfifo(P("fifo").c_str(), 0600));
  fs::create_directories(P("directory"));

  struct Input {
    const char *Name;
    std::string Command;  // %X%: the hostile file
    uintmax_t Cap;        // the most the format allows
  };
  const std::string Nv = std::string(CORVANE_NV) + " ";
  const std::string Emuboot = std::string(EMUBOOT) + " ";
  const Input Inputs[] = {
      {"scenario", Emuboot + "boot %X% --log-level none", 4u << 20},
      {"state file of a boot", Emuboot + "boot " + Q(kScenario) + " --state %X% --log-level none", 4u << 20},
      {"state file to decode", Emuboot + "decode record current --state %X%", 4u << 20},
      {"event log of capture", Nv + "capture --state %STATE% --event-log %X%", 8u << 20},
      {"event log of diff", Nv + "diff --state %STATE% --event-log %X%", 8u << 20},
      {"record file", Nv + "show --reference %X% --current current.bin --slots slots.bin", 64u << 10},
      {"state file of corvane-nv", Nv + "show --state %X%", 4u << 20},
      {"state file of the TPM helper", std::string(NV_HELPER) + " %X% </dev/null", 4u << 20},
      {"CMOS copy", Nv + "capture --state %STATE% --event-log boot.log --cmos %X%", 4u << 20},
      {"authorization file", Nv + "capture --state %STATE% --event-log boot.log --auth-file %X%", 64},
      {"firmware image", std::string(FWVOL) + " list %X%", 512u << 20},
  };
  struct Hostile {
    const char *Name;
    std::string File;
    const char *Says;  // part of the message, any case
  };
  const Bytes StateBefore = ReadFile(mState);
  for (const Input &In : Inputs) {
    // Sparse: as large as the file says, without the disk space.
    const std::string Oversized = P("oversized");
    WriteFile(Oversized, "");
    fs::resize_file(Oversized, In.Cap + 1);
    const Hostile Files[] = {{"FIFO", P("fifo"), "fifo"},
                             {"device", "/dev/zero", "character device"},
                             {"directory", P("directory"), "directory"},
                             {"oversized", Oversized, "more than"}};
    const std::vector<std::string> TreeBefore = Tree();
    for (const Hostile &H : Files) {
      std::string Command = In.Command;
      Replace(&Command, "%STATE%", Q(mState));
      Replace(&Command, "%X%", Q(H.File));
      SCOPED_TRACE(std::string(In.Name) + ", " + H.Name + ": " + Command);
      std::string Out;
      EXPECT_EQ(2, Run(Command, &Out)) << Out;
      EXPECT_NE(std::string::npos, Out.find(H.File)) << Out;
      EXPECT_NE(std::string::npos, Lower(Out).find(H.Says)) << Out;
      EXPECT_EQ(StateBefore, ReadFile(mState));
      EXPECT_EQ(TreeBefore, Tree());
    }
    fs::remove(Oversized);
  }
  // A file whose size the kernel does not know (st_size 0, as securityfs's
  // event log has it) is still read no further than its cap.
  if (fs::exists("/proc/kallsyms")) {
    std::string Out;
    EXPECT_EQ(2, Run(Nv + "show --reference /proc/kallsyms --current current.bin --slots slots.bin", &Out)) << Out;
    EXPECT_NE(std::string::npos, Out.find("/proc/kallsyms: is larger than 64 KiB")) << Out;
  }
  // The one device --auth-file takes: /dev/null, the empty value, which
  // reaches the TPM (and is wrong here: the run set its own).
  std::string Out;
  EXPECT_EQ(1, Run(Nv + "capture --state " + Q(mState) + " --event-log boot.log --auth-file /dev/null", &Out)) << Out;
  EXPECT_NE(std::string::npos, Out.find("TPM_RC_BAD_AUTH")) << Out;
}

// Where a tool writes, a link planted in advance carries nothing elsewhere.
TEST_F(HostileFiles, ALinkWhereAToolWritesNeverCarriesTheWrite) {
  MustRun(std::string(EMUBOOT) + " provision " + Q(kScenario) + " --state " + Q(mState));
  const std::string Edit = " provision " + Q(kScenario) + " --state " + Q(mState) + " --clear-digest pk";

  // The state file's temporary once had a name known in advance
  // (FILE.tmp.<pid>); exec keeps the shell's pid, so the link sits at exactly
  // that name.
  {
    Victim Root(P("root-owned"));
    WriteFile(P("plant.sh"),
              "umask 022\nln -s " + Q(Root.Path) + " " + Q(mState) + ".tmp.$$ || exit 9\nexec " EMUBOOT + Edit + "\n");
    std::string Out;
    ASSERT_EQ(0, Run("sh plant.sh", &Out)) << Out;
    Root.ExpectUntouched();
    EXPECT_NE(std::string::npos, Out.find("reference PkHash cleared")) << Out;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mState)));
    struct stat Info {};
    ASSERT_EQ(0, ::stat(mState.c_str(), &Info));
    EXPECT_EQ(0600u, Info.st_mode & 07777) << "TPM state is the owner's alone";
    for (const auto &E : fs::directory_iterator(mDir)) {
      const std::string Name = E.path().filename().string();
      if (Name.find(".tmp") != std::string::npos) EXPECT_TRUE(fs::is_symlink(E.path())) << Name << " left behind";
    }
  }

  // A link (or a device) in the place of the output itself is refused, not
  // written through nor replaced.
  const Bytes StateBefore = ReadFile(mState);
  struct Case {
    const char *Name;
    std::string Command;  // %LINK%: a link to the victim
  };
  const Case Cases[] = {
      {"state file of an edit",
       std::string(EMUBOOT) + " provision " + Q(kScenario) + " --state %LINK% --clear-digest pk"},
      {"state file of a boot", std::string(EMUBOOT) + " boot " + Q(kScenario) + " --state %LINK% --log-level none"},
      {"event log written by a boot", std::string(EMUBOOT) + " boot " + Q(kScenario) + " --state " + Q(mState) +
                                          " --event-log %LINK% --log-level none"},
      {"state file of corvane-nv", std::string(CORVANE_NV) + " define --state %LINK%"},
      {"FFS file written by fwvol",
       std::string(FWVOL) + " wrap " + Q(std::string(FIRMWARE_DIR) + "/Dravik.efi") + " -o %LINK%"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Command.find(FWVOL) == 0 && !fs::exists(std::string(FIRMWARE_DIR) + "/Dravik.efi"))
      continue;  // no PE32+ images built
    Victim Root(P("root-owned"));
    const std::string Link = P("link");
    fs::remove(Link);
    fs::create_symlink(Root.Path, Link);
    std::string Command = C.Command;
    Replace(&Command, "%LINK%", Q(Link));
    std::string Out;
    EXPECT_EQ(2, Run(Command, &Out)) << Command << "\n" << Out;
    EXPECT_NE(std::string::npos, Out.find(Link + ": is a symbolic link")) << Out;
    Root.ExpectUntouched();
    EXPECT_TRUE(fs::is_symlink(Link));
    EXPECT_EQ(StateBefore, ReadFile(mState));
  }
}

// A scenario from someone else names files next to it; a link there that
// leads out of its directory is refused, whatever the scenario names with it.
TEST_F(HostileFiles, ALinkBesideAScenarioCannotLeadOutOfItsDirectory) {
  const fs::path Shared = mDir / "shared";
  const fs::path Outside = mDir / "outside";
  fs::create_directories(Shared / "sub");
  fs::create_directories(Outside);
  Victim Secret((Outside / "secret.bin").string());
  fs::copy_file(kScenario, Outside / "base.json");
  fs::create_symlink(Secret.Path, Shared / "db.bin");  // straight out
  fs::create_symlink(fs::path("..") / ".." / "outside" / "secret.bin", Shared / "sub" / "up.bin");
  fs::create_symlink(fs::path("sub") / "up.bin", Shared / "chained.bin");  // a link to a link out
  fs::create_symlink(Outside / "base.json", Shared / "base.json");
  fs::create_symlink(Secret.Path, Shared / "disk.img");
  fs::create_symlink(Secret.Path, Shared / "state");
  WriteFile((Shared / "sub" / "inside.bin").string(), "db");
  fs::create_symlink(fs::path("sub") / "inside.bin", Shared / "inside.bin");  // stays inside: fine

  struct Case {
    const char *Name;
    std::string Scenario;
    const char *Key;
    int Exit;
  };
  const Case Cases[] = {
      {"variable data", R"({"variables": {"db": {"file": "db.bin"}}})", "variables.db.file", 2},
      {"variable data through two links", R"({"variables": {"db": {"file": "chained.bin"}}})", "variables.db.file", 2},
      {"base scenario", R"({"extends": "base.json"})", "extends", 2},
      {"disk image",
       R"({"storage": {"nvme": [{"pci": {"device": 29, "function": 0}, "image": {"file": "disk.img"}}]}})",
       "storage.nvme[0].image.file", 2},
      {"state file", R"({"tpm": {"state_file": "state"}})", "tpm.state_file", 2},
      {"a link that stays inside", R"({"variables": {"db": {"file": "inside.bin"}}})", "", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = (Shared / "scenario.json").string();
    WriteFile(File, C.Scenario);
    const std::vector<std::string> Before = Tree();
    std::string Out;
    EXPECT_EQ(C.Exit, Run(std::string(EMUBOOT) + " boot " + Q(File) + " --fresh --log-level none", &Out)) << Out;
    if (C.Exit == 2) {
      EXPECT_NE(std::string::npos, Out.find(File + ": " + C.Key + ": expected a file below the scenario's directory"))
          << Out;
      EXPECT_EQ(Before, Tree());
    }
    Secret.ExpectUntouched();
  }
}

}  // namespace
