// SPDX-License-Identifier: BSD-2-Clause-Patent
// The slot comparison fed directly: current disk records and a slot list,
// one report with code 5 per change, the texts byte for byte through the
// BMC's request.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Emulator/Bmc.h"
#include "Emulator/OemPlatform.h"
#include "Emulator/Platform.h"
#include "Library/UefiLib.h"
#include "bmc/CommonInfo.h"
#include "run/SlotCompare.h"

namespace {

struct Disk {
  uint8_t Slot;
  std::string Serial;  // up to 20 characters
  uint8_t Mark = 'c';
  uint8_t SlotMark = 's';
};

DiskSlotRecord Record(const Disk &D) {
  DiskSlotRecord R{};
  R.ControllerMark = D.Mark;
  R.ControllerNumber = 0;
  R.SlotMark = D.SlotMark;
  R.SlotNumber = D.Slot;
  std::memcpy(R.SerialNumber, D.Serial.data(), std::min<size_t>(D.Serial.size(), 20));
  return R;
}

SlotEntry Entry(const Disk &D) {
  SlotEntry E{};
  DiskSlotRecord R = Record(D);
  std::memcpy(&E, &R, sizeof(E));
  return E;
}

constexpr char kSerial20[] = "ABCDEFGHIJ0123456789";

struct SlotCase {
  const char *Name;
  std::vector<Disk> Current;
  std::vector<Disk> Listed;
  std::vector<std::string> Texts;  // the CredibleDesc of each report, up to its NUL
  int CountOverride = -1;          // Count as stored, when not the number of entries
  int DiskCountOverride = -1;
};

class SlotCompareTest : public ::testing::TestWithParam<SlotCase> {
 protected:
  void SetUp() override {
    mBoard = std::make_unique<emu::Platform>();
    mBoard->RunAs("Corvane", [&] { UefiLibConstructor(mBoard->ImageHandle("Corvane"), mBoard->SystemTable()); });
    mBmc = &mBoard->Own(std::make_unique<emu::Bmc>(*mBoard));
    mBoard->Own(std::make_unique<emu::TpmInfoProtocol>(*mBoard));
    mCommonInfoGathered = FALSE;
    mCommonInfo = {};
  }
  void TearDown() override { EXPECT_TRUE(mBoard->LiveAllocations().empty()); }

  // Runs the comparison; returns each report's 32 CredibleDesc bytes.
  std::vector<std::string> Compare(const SlotCase &C, char *CredibleDesc) {
    DiskSlotRecord Table[DISK_SLOT_TABLE_RECORDS] = {};
    for (size_t J = 0; J < C.Current.size() && J < DISK_SLOT_TABLE_RECORDS; J++) Table[J] = Record(C.Current[J]);
    // On the heap at its exact size, so a read past it is caught.
    auto List = std::make_unique<OemTpmNv2>();
    std::memset(List.get(), 0xEE, sizeof(*List));
    List->Count = static_cast<UINT16>(C.CountOverride >= 0 ? C.CountOverride : C.Listed.size());
    for (size_t K = 0; K < C.Listed.size() && K < OEM_TPM_NV2_ENTRIES; K++) List->Entries[K] = Entry(C.Listed[K]);
    const UINT8 DiskCount = static_cast<UINT8>(C.DiskCountOverride >= 0 ? C.DiskCountOverride : C.Current.size());
    mBoard->RunAs("Corvane", [&] { DetectSlotChanges(List.get(), DiskCount, Table, CredibleDesc); });
    std::vector<std::string> Descs;
    for (const emu::IpmiRequest &R : mBmc->Requests()) {
      EXPECT_EQ(R.Data.size(), 107u);
      Descs.emplace_back(R.Data.begin() + 59, R.Data.begin() + 91);
    }
    return Descs;
  }

  std::unique_ptr<emu::Platform> mBoard;
  emu::Bmc *mBmc = nullptr;
};

TEST_P(SlotCompareTest, ReportsEachChangeWithItsText) {
  const SlotCase &C = GetParam();
  char CredibleDesc[32] = {};
  const std::vector<std::string> Descs = Compare(C, CredibleDesc);
  std::vector<std::string> Texts;
  for (const std::string &D : Descs) {
    ASSERT_NE(D.find('\0'), std::string::npos) << "text without its zero byte";
    Texts.push_back(D.substr(0, D.find('\0')));
  }
  EXPECT_EQ(Texts, C.Texts);
}

const std::vector<Disk> kListedAB = {{1, "AAA"}, {2, "BBB"}};

std::vector<Disk> Disks(size_t Count, uint8_t FirstSlot) {
  std::vector<Disk> D;
  for (size_t I = 0; I < Count; I++) D.push_back({uint8_t(FirstSlot + I), "D" + std::to_string(I)});
  return D;
}

// The texts of the disks of Disks() numbered First to Last - 1.
std::vector<std::string> Texts(size_t First, size_t Last, const std::string &Change) {
  std::vector<std::string> T;
  for (size_t I = First; I < Last; I++) T.push_back("S" + std::to_string(1 + I) + " D" + std::to_string(I) + " " + Change);
  return T;
}

INSTANTIATE_TEST_SUITE_P(
    Branches, SlotCompareTest,
    ::testing::Values(
        SlotCase{"Replaced", {{1, "AAA"}, {2, "CCC"}}, kListedAB, {"S2 CCC Mismatch"}},
        SlotCase{"EqualCountsMovedDiskUnreported", {{1, "AAA"}, {5, "EEE"}}, kListedAB, {}},
        SlotCase{"RecordNotInUseSkipped", {{1, "XXX", 0}, {2, "CCC"}}, kListedAB, {"S2 CCC Mismatch"}},
        // An unused record is all zero; so is the key of a blank list entry.
        // Only byte 0 tells the record is not a disk.
        SlotCase{"BlankEntryAgainstUnusedRecord", {{0, "", 0, 0}}, {{0, "AAA", 0, 0}}, {}},
        SlotCase{"Added", {{1, "AAX"}, {2, "BBB"}, {7, "DDD"}}, kListedAB, {"S7 DDD Added"}},
        SlotCase{"Lost", {{1, "AAA"}}, kListedAB, {"S2 BBB Lost"}},
        SlotCase{"AllLost", {}, {{3, "L1"}, {1, "L2"}, {2, "L3"}}, {"S3 L1 Lost", "S1 L2 Lost", "S2 L3 Lost"}},
        SlotCase{"AllAdded", {{4, "N1"}, {9, "N2"}}, {}, {"S4 N1 Added", "S9 N2 Added"}},
        SlotCase{"NothingAtAll", {}, {}, {}},
        // 33 characters would be needed: the text stops after 31.
        SlotCase{"CutAfter31", {{12, kSerial20}}, {{12, "OLD"}}, {"S12 ABCDEFGHIJ0123456789 Mismat"}},
        // A listed serial of 20 characters has no terminator of its own.
        SlotCase{"LostFullSerial", {}, {{200, kSerial20}, {201, "ZZZ"}}, {"S200 ABCDEFGHIJ0123456789 Lost", "S201 ZZZ Lost"}},
        // Counts beyond the 30-entry room: the branch by the counts as
        // stored, the walk within the tables.
        SlotCase{"CountAbove30", Disks(2, 1), Disks(30, 1), Texts(2, 30, "Lost"), 0xFFFF},
        SlotCase{"DiskCountAbove30", Disks(30, 1), Disks(1, 1), Texts(1, 30, "Added"), -1, 255}),
    [](const ::testing::TestParamInfo<SlotCase> &I) { return std::string(I.param.Name); });

// Every text is written from the first byte of CredibleDesc; what follows
// its zero byte stays as an earlier, longer text left it.
TEST_F(SlotCompareTest, LaterTextsKeepTheTailOfEarlierOnes) {
  SlotCase C{"", {}, {{12, kSerial20}, {3, "Q"}}, {}};
  char CredibleDesc[32] = {};
  const std::vector<std::string> Descs = Compare(C, CredibleDesc);
  ASSERT_EQ(Descs.size(), 2u);
  EXPECT_EQ(Descs[0], std::string("S12 ABCDEFGHIJ0123456789 Lost") + std::string(3, '\0'));
  std::string Second = "S3 Q Lost";
  Second += '\0';
  Second += Descs[0].substr(Second.size());
  EXPECT_EQ(Descs[1], Second);
}

}  // namespace
