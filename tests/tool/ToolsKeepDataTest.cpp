// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tools as a user trips over them: a command that only reads leaves the
// TPM state file byte for byte as it was, a failed provision leaves no file,
// a missing or unusable state file is an error that names it, a copied state
// file boots as clean as the original, and every tool exits 0 done, 1 runtime
// failure, 2 unreadable input or command line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunCommand.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

const std::string kScenario = std::string(SOURCE_DIR) + "/examples/sas-server.json";

Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

class ToolsKeepData : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("keepdata-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mDir);
    fs::create_directories(mDir);
    mState = (mDir / "tpm-state.bin").string();
  }
  void TearDown() override { fs::remove_all(mDir); }

  // Runs Program with Args; its exit code, stdout and stderr in *Out.
  static int Run(const std::string &Program, const std::string &Args, std::string *Out) {
    return tooltest::RunCommand(Program + " " + Args, Out);
  }
  static int Emuboot(const std::string &Args, std::string *Out) { return Run(EMUBOOT, Args, Out); }

  void Provision() {
    std::string Out;
    ASSERT_EQ(0, Emuboot("provision '" + kScenario + "' --state '" + mState + "'", &Out)) << Out;
  }
  // The files in the test directory (state files, their temporaries and work directories).
  std::vector<std::string> Entries() const {
    std::vector<std::string> Names;
    for (const auto &E : fs::directory_iterator(mDir)) Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  fs::path mDir;
  std::string mState;
};

TEST_F(ToolsKeepData, ReadingAndRefusedEditsLeaveTheStateFileAsItWas) {
  Provision();
  const Bytes Before = ReadFile(mState);
  ASSERT_FALSE(Before.empty());
  struct Case {
    const char *Args;
    int Exit;
  };
  const Case Cases[] = {
      {"decode record reference --state STATE", 0},
      {"decode record slots --state STATE --json", 0},
      {"provision SCENARIO --state STATE --set-digest db=12", 2},  // not a digest
      {"provision SCENARIO --state STATE --clear-slot 7:7", 2},    // no such entry: the TPM was read
      {"provision SCENARIO --state STATE --clear-digest nosuchmetric", 2},
  };
  for (const Case &C : Cases) {
    std::string Args = C.Args;
    Args.replace(Args.find("STATE"), 5, "'" + mState + "'");
    if (Args.find("SCENARIO") != std::string::npos) Args.replace(Args.find("SCENARIO"), 8, "'" + kScenario + "'");
    SCOPED_TRACE(Args);
    std::string Out;
    EXPECT_EQ(C.Exit, Emuboot(Args, &Out)) << Out;
    EXPECT_EQ(Before, ReadFile(mState));
  }
  // The machine's lock file is the provisioning's; reading made nothing.
  EXPECT_EQ((std::vector<std::string>{"tpm-state.bin", "tpm-state.bin.lock", "tpm-state.bin.work"}), Entries());
}

TEST_F(ToolsKeepData, AFailedProvisionLeavesNoStateFile) {
  std::string Out;
  // A driver module that cannot be loaded is a runtime failure.
  EXPECT_EQ(1,
            Emuboot("provision '" + kScenario + "' --state '" + mState + "' --modules '" + mDir.string() + "'", &Out));
  EXPECT_NE(std::string::npos, Out.find("cannot load driver module")) << Out;
  EXPECT_FALSE(fs::exists(mState));
  for (const std::string &Name : Entries()) EXPECT_EQ(std::string::npos, Name.find(".tmp")) << Name;

  // An existing file stays as it was.
  Provision();
  const Bytes Before = ReadFile(mState);
  Out.clear();
  EXPECT_EQ(1,
            Emuboot("provision '" + kScenario + "' --state '" + mState + "' --modules '" + mDir.string() + "'", &Out));
  EXPECT_EQ(Before, ReadFile(mState));
}

TEST_F(ToolsKeepData, BootNeedsItsStateFileUnlessAskedForAFreshTpm) {
  std::string Out;
  EXPECT_EQ(2, Emuboot("boot '" + kScenario + "' --state '" + mState + "'", &Out));
  EXPECT_NE(std::string::npos, Out.find(mState + ": does not exist")) << Out;
  EXPECT_NE(std::string::npos, Out.find("--fresh")) << Out;
  EXPECT_FALSE(fs::exists(mState));
  Out.clear();
  EXPECT_EQ(0, Emuboot("boot '" + kScenario + "' --state '" + mState + "' --fresh --log-level none", &Out)) << Out;
  EXPECT_TRUE(fs::exists(mState));
}

// The generated certificates depend on the scenario alone: a state file
// copied elsewhere (its work directory left behind) boots clean.
TEST_F(ToolsKeepData, ACopiedStateFileBootsClean) {
  Provision();
  fs::create_directories(mDir / "elsewhere");
  const std::string Copy = (mDir / "elsewhere" / "copy.bin").string();
  fs::copy_file(mState, Copy);
  std::string Out;
  ASSERT_EQ(0, Emuboot("boot '" + kScenario + "' --state '" + Copy + "' --json --log-level none", &Out)) << Out;
  Json Boot = Json::parse(Out, nullptr, false);
  ASSERT_FALSE(Boot.is_discarded()) << Out;
  EXPECT_TRUE(Boot["bmc_requests"].empty()) << Boot["bmc_requests"].dump(1);
}

TEST_F(ToolsKeepData, AnUnusableStateFileIsNamedAndExitsTwo) {
  Provision();
  Bytes Damaged = ReadFile(mState);
  for (size_t I = 200; I < 260; I++) Damaged[I] ^= 0x5A;  // inside the TPM's own NV image
  const std::string DamagedFile = (mDir / "damaged.bin").string();
  std::ofstream(DamagedFile, std::ios::binary).write(reinterpret_cast<const char *>(Damaged.data()), Damaged.size());
  const std::string Directory = (mDir / "a-directory").string();
  fs::create_directories(Directory);
  const std::string Truncated = (mDir / "truncated.bin").string();
  std::ofstream(Truncated, std::ios::binary).write(reinterpret_cast<const char *>(Damaged.data()), 100);

  struct Case {
    std::string File;
    const char *Says;
  };
  const Case Cases[] = {
      {DamagedFile, "the TPM cannot start from the NV image"}, {Directory, "is a directory"}, {Truncated, "truncated"}};
  for (const Case &C : Cases) {
    for (const std::string &Command :
         {"boot '" + kScenario + "' --log-level none", std::string("decode record current"),
          "provision '" + kScenario + "' --clear-digest pk"}) {
      SCOPED_TRACE(Command + " " + C.File);
      std::string Out;
      EXPECT_EQ(2, Emuboot(Command + " --state '" + C.File + "'", &Out)) << Out;
      EXPECT_NE(std::string::npos, Out.find("TPM state file " + C.File + ": " + C.Says)) << Out;
    }
  }
}

// fwvol takes the same scheme: command-line mistakes and unreadable images 2,
// an operation refused on a readable image 1.
TEST_F(ToolsKeepData, FwvolExitStatuses) {
  const std::string NotAnImage = (mDir / "not-an-image.fd").string();
  std::ofstream(NotAnImage) << "abc";
  struct Case {
    std::string Args;
    int Exit;
  };
  const Case Cases[] = {
      {"", 2},
      {"frobnicate", 2},
      {"list '" + (mDir / "missing.fd").string() + "'", 2},
      {"list '" + NotAnImage + "'", 2},
      {"extract '" + NotAnImage + "' -o '" + (mDir / "out").string() + "'", 2},  // names no file
      {"--help", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Args);
    std::string Out;
    EXPECT_EQ(C.Exit, Run(FWVOL, C.Args, &Out)) << Out;
  }
}


// Without a state file the generated inputs go to the user's own cache, not
// to a fixed directory in the shared /tmp that another user could fill first.
TEST_F(ToolsKeepData, InputsWithoutAStateFileGoToTheUsersCache) {
  std::string Out;
  const fs::path Home = mDir / "home";
  ASSERT_EQ(0, Run("env -u XDG_CACHE_HOME HOME='" + Home.string() + "' " EMUBOOT, "boot '" + kScenario + "'", &Out))
      << Out;
  EXPECT_FALSE(fs::is_empty(Home / ".cache" / "emuboot" / "inputs"));
  const fs::path Cache = mDir / "xdg";
  Out.clear();
  ASSERT_EQ(0, Run("XDG_CACHE_HOME='" + Cache.string() + "' HOME='" + Home.string() + "' " EMUBOOT,
                   "boot '" + kScenario + "'", &Out))
      << Out;
  EXPECT_FALSE(fs::is_empty(Cache / "emuboot" / "inputs"));
}

}  // namespace
