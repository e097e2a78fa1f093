// SPDX-License-Identifier: BSD-2-Clause-Patent
// The libtpms engine on its own: what a platform reset keeps and what it
// resets, NV carried through the state file, and the one-engine rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "Emulator/TpmCommands.h"
#include "Emulator/TpmEngine.h"
#include "Emulator/TpmPcrBanks.h"
#include "Emulator/TpmStateFile.h"
#include "TpmTestSupport.h"

using namespace emu;
using namespace emu::tpm;
using namespace tpmtest;

namespace {

constexpr uint32_t kIndex = 0x01C10200;
const Bytes kContent = {'n', 'v', '-', 'k', 'e', 'p', 't', '-', 'a', 'c', 'r', 'o', 's', 's', '!', '!'};
const Bytes kPlatformAuth(32, 0x5A);

void DefineAndWrite(TpmEngine &Tpm) {
  ASSERT_EQ(NvDefine(Tpm, {kIndex, static_cast<uint16_t>(kContent.size()), kPlatformIndex, {}}), 0u);
  ASSERT_EQ(NvWrite(Tpm, kRhPlatform, kIndex, kContent), 0u);
}

uint32_t ExtendPcr6(TpmEngine &Tpm) {
  return ResponseCode(SendRaw(Tpm, CommandWriter(kStSessions, 0x182)
                                       .U32(6)
                                       .PasswordSession()
                                       .U32(1)
                                       .U16(kAlgSha256)
                                       .Raw(Bytes(32, 0xEE))
                                       .Finish()));
}

}  // namespace

TEST(TpmEngine, PowerCycleKeepsNvAndOwnerAuthButResetsPcrsAndPlatformAuth) {
  TpmEngine Tpm;
  Tpm.PowerOn();
  DefineAndWrite(Tpm);
  ASSERT_EQ(ExtendPcr6(Tpm), 0u);
  Bytes Pcr;
  ASSERT_EQ(PcrRead(Tpm, kAlgSha256, 6, &Pcr), 0u);
  ASSERT_NE(Pcr, Bytes(32, 0));
  ASSERT_EQ(HierarchyChangeAuth(Tpm, kRhPlatform, kPlatformAuth), 0u);
  ASSERT_EQ(HierarchyChangeAuth(Tpm, kRhOwner, {'o', 'w', 'n'}), 0u);
  Bytes Read;
  EXPECT_EQ(NvRead(Tpm, kRhPlatform, kIndex, 16, 0, &Read), kRcBadAuthS1) << "new platform auth not in force";

  Tpm.PowerOn();
  EXPECT_EQ(Tpm.PowerCycles(), 2u);
  ASSERT_EQ(NvRead(Tpm, kRhPlatform, kIndex, 16, 0, &Read), 0u) << "platform auth not reset to empty";
  EXPECT_EQ(Read, kContent);
  ASSERT_EQ(PcrRead(Tpm, kAlgSha256, 6, &Pcr), 0u);
  EXPECT_EQ(Pcr, Bytes(32, 0));
  // The owner authorization is persistent, as on a real TPM.
  EXPECT_EQ(HierarchyChangeAuth(Tpm, kRhOwner, {}), kRcBadAuthS1);
  EXPECT_EQ(HierarchyChangeAuth(Tpm, kRhOwner, {}, {'o', 'w', 'n'}), 0u);
}

TEST(TpmEngine, StateFileCarriesNvToALaterEngine) {
  TempDir Dir;
  const std::string State = Dir.File("tpm.state");
  {
    TpmEngine First(State);
    First.PowerOn();
    DefineAndWrite(First);
  }
  // Only the state file and the machine's lock file are left: the temporary
  // of the atomic write is gone.
  std::set<std::string> Left;
  for (const auto &Entry : std::filesystem::directory_iterator(Dir.Path())) Left.insert(Entry.path().filename());
  EXPECT_EQ(Left, (std::set<std::string>{"tpm.state", "tpm.state.lock"}));
  {
    TpmEngine Second(State);
    Second.PowerOn();
    Bytes Read;
    ASSERT_EQ(NvRead(Second, kRhPlatform, kIndex, 16, 0, &Read), 0u);
    EXPECT_EQ(Read, kContent);
    EXPECT_EQ(NvDefine(Second, {kIndex, 16, kPlatformIndex, {}}), kRcNvDefined);
    // Undefining is an NV change too: a third engine must not see the index.
    ASSERT_EQ(NvUndefine(Second, kIndex), 0u);
  }
  {
    TpmEngine Third(State);
    Third.PowerOn();
    Bytes Read;
    EXPECT_EQ(NvRead(Third, kRhPlatform, kIndex, 16, 0, &Read), kRcHandleH2);
  }
  // Without a state file the next engine is a new TPM.
  TpmEngine Fresh;
  Fresh.PowerOn();
  Bytes Read;
  EXPECT_EQ(NvRead(Fresh, kRhPlatform, 0x01C10200, 16, 0, &Read), kRcHandleH2);
}

TEST(TpmEngine, MalformedStateFilesAreRefused) {
  TempDir Dir;
  const std::string State = Dir.File("tpm.state");
  const std::vector<std::string> Files = {
      std::string(),                                   // empty
      std::string("NOTATPM!\x04\0\0\0abcd", 16),       // wrong magic
      std::string("CVTPMNV1\x10\0\0\0abcd", 16),       // shorter than its length
      std::string("CVTPMNV1\0\0\0\0", 12),             // no image
      std::string("CVTPMNV1\x04\0\0\0abcdCM", 18),     // a section header cut short
      std::string("CVTPMNV1\x04\0\0\0abcdCMOS\x05\0\0\0ab", 26),  // a section shorter than its length
  };
  for (const std::string &Content : Files) {
    std::ofstream(State, std::ios::binary | std::ios::trunc) << Content;
    EXPECT_THROW(TpmEngine Engine(State), StateFileError);
  }
  // A refused file leaves no engine behind: the next one may be made.
  TpmEngine Engine;
  Engine.PowerOn();
}

// Sections other than the NV image (another tool's data) survive every
// commit; an engine that writes only on save leaves the file alone until then.
TEST(TpmEngine, StateFileKeepsOtherSectionsAndWritesOnlyWhenAsked) {
  TempDir Dir;
  const std::string State = Dir.File("tpm.state");
  {
    TpmEngine First(State);
    First.PowerOn();
    First.StateSections()["CMOS"] = {1, 2, 3};
    DefineAndWrite(First);
  }
  StateFileContents Stored;
  ASSERT_TRUE(LoadStateFile(State, &Stored));
  EXPECT_EQ(Stored.Sections, (std::map<std::string, Bytes>{{"CMOS", {1, 2, 3}}}));
  {
    TpmEngine Reader(State, StateWrites::OnSave);
    EXPECT_TRUE(Reader.StateFileFound());
    Reader.PowerOn();
    ASSERT_EQ(NvUndefine(Reader, kIndex), 0u);
    Reader.PowerOff();
    StateFileContents Now;
    ASSERT_TRUE(LoadStateFile(State, &Now));
    EXPECT_EQ(Now.NvImage, Stored.NvImage) << "written before SaveStateFile";
    Reader.SaveStateFile();
  }
  TpmEngine Third(State);
  Third.PowerOn();
  Bytes Read;
  EXPECT_EQ(NvRead(Third, kRhPlatform, kIndex, 16, 0, &Read), kRcHandleH2) << "the saved state lacks the undefine";
  EXPECT_EQ(Third.StateSections().at("CMOS"), (Bytes{1, 2, 3}));
}

TEST(TpmEngineDeathTest, SecondLiveEngineAborts) {
  TpmEngine First;
  EXPECT_DEATH(TpmEngine Second, "only one engine may exist at a time");
}

// What libtpms 0.9 activates by default (see the note in TpmEngine.cpp):
// SHA-1, SHA-256, SHA-384 and SHA-512 banks, all allocated; no SM3 bank.
TEST(TpmEngine, LibtpmsDefaultBanks) {
  TpmEngine Tpm;
  Tpm.PowerOn();
  std::vector<uint16_t> Active;
  for (const PcrBank &B : QueryPcrBanks(Tpm)) {
    if (B.Active) Active.push_back(B.Algorithm->AlgId);
  }
  EXPECT_EQ(Active, (std::vector<uint16_t>{0x0004, 0x000B, 0x000C, 0x000D}));
}

TEST(TpmEngine, NoResponseWhileOff) {
  TpmEngine Tpm;
  const Bytes GetRandom = CommandWriter(kStNoSessions, 0x17B).U16(8).Finish();
  EXPECT_TRUE(Tpm.Process(GetRandom).empty());
  Tpm.PowerOn();
  EXPECT_EQ(ResponseCode(Tpm.Process(GetRandom)), 0u);
  Tpm.PowerOff();
  EXPECT_TRUE(Tpm.Process(GetRandom).empty());
}
