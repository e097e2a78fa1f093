// SPDX-License-Identifier: BSD-2-Clause-Patent
// CollectDiskInventory over disk tables given by hand: slot order, the
// packed entries, the DCMD request and its status rule, and the bounds.
#include "InventoryScenario.h"

namespace inventorytest {
namespace {

// The driver is started before the test body runs, so the collection has to work with tables and
// controllers that are installed only afterwards.
class DiskInventory : public InventoryBoot {
 protected:
  void SetUp() override { StartCorvane(); }
};

TEST_F(DiskInventory, SortsBySlotAndKeepsEachRecordWhole) {
  HandTable Table(P);
  Table.Add(0, 5, "SERIAL-AT-SLOT-5").Add(1, 2, "SLOT2");
  Collection C = Collect();
  ASSERT_EQ(EFI_SUCCESS, C.Status);
  EXPECT_EQ(2, C.DiskCount);
  EXPECT_EQ(ExpectedRecord(1, 2, "SLOT2"), RecordBytes(0));
  EXPECT_EQ(ExpectedRecord(0, 5, "SERIAL-AT-SLOT-5"), RecordBytes(1));
  EXPECT_EQ(Concat({Entry(1, 2, "SLOT2"), Entry(0, 5, "SERIAL-AT-SLOT-5")}), C.Inventory);
  // The packed entries take 6 bytes plus the serial, here 11 + 22 = 33, while BlockSize counts
  // whole fixed-size records.
  EXPECT_EQ(C.Inventory.size(), C.InventoryLength);
  EXPECT_EQ(2 * sizeof(DiskSlotRecord), C.BlockSize);
}

// Z has to move ahead of X and Y without disturbing them. Simply exchanging X and Z would give Z,
// Y, X, W, which has the slots in order but X and Y reversed.
TEST_F(DiskInventory, KeepsTableOrderForEqualSlots) {
  HandTable Table(P);
  Table.Add(0, 3, "X").Add(1, 3, "Y").Add(0, 1, "Z").Add(2, 3, "W");
  Collection C = Collect();
  ASSERT_EQ(EFI_SUCCESS, C.Status);
  EXPECT_EQ(Concat({Entry(0, 1, "Z"), Entry(0, 3, "X"), Entry(1, 3, "Y"), Entry(2, 3, "W")}), C.Inventory);
}

// Slot order as a stable sort gives it, for orders the exchange loop must undo.
struct OrderCase {
  const char *Name;
  std::vector<uint8_t> Slots;  // in table order; disk J is on controller J % 3
};
// GoogleTest finds this overload through the type's namespace and shows the case name in failure
// messages instead of the raw bytes.
void PrintTo(const OrderCase &C, std::ostream *Os) { *Os << C.Name; }

// DiskInventory already brings the test base class, so only the parameter interface is added.
// TestWithParam would bring in that base a second time.
class InventoryOrder : public DiskInventory, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(InventoryOrder, MatchesAStableSortBySlot) {
  const std::vector<uint8_t> &Slots = GetParam().Slots;
  HandTable Table(P);
  std::vector<std::vector<uint8_t>> Expected;
  for (size_t J = 0; J < Slots.size(); ++J) {
    // The serial carries the table position, so disks with the same slot and controller can still
    // be told apart when their order is wrong.
    const std::string Serial = "DISK" + std::to_string(J);
    Table.Add(static_cast<uint8_t>(J % 3), Slots[J], Serial);
    Expected.push_back(ExpectedRecord(static_cast<uint8_t>(J % 3), Slots[J], Serial));
  }
  // Byte 3 of a record is the slot, compared unsigned, so 255 comes last. For the Shuffled case
  // the order is DISK5, DISK9, DISK3, DISK1, DISK4, DISK7, DISK8, DISK0, DISK2, DISK6.
  std::stable_sort(Expected.begin(), Expected.end(), [](const auto &A, const auto &B) { return A[3] < B[3]; });
  ASSERT_EQ(EFI_SUCCESS, Collect().Status);
  for (size_t K = 0; K < Expected.size(); ++K) EXPECT_EQ(Expected[K], RecordBytes(K)) << "record " << K;
}

// Descending has as many disks as one collection takes, with each pair in the wrong order. In
// SmallestLast a single disk has to pass all the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, InventoryOrder,
    ::testing::Values(OrderCase{"Shuffled", {9, 3, 9, 1, 3, 0, 255, 3, 7, 0}},
                      OrderCase{"Descending", {30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                               15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
                      OrderCase{"SmallestLast", {4, 5, 6, 7, 8, 1}},
                      OrderCase{"AllEqual", {6, 6, 6, 6}},
                      OrderCase{"AlreadySorted", {0, 1, 1, 2, 200}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

struct SerialCase {
  const char *Name;
  std::string Serial;  // as the disk table holds it (up to 21 bytes)
  // Six fixed bytes plus the serial up to its first zero: 8 characters give 14, an empty serial
  // gives 6.
  uint32_t EntryLength;
  std::string RecordSerial;  // the record's 20 serial bytes
};
void PrintTo(const SerialCase &C, std::ostream *Os) { *Os << C.Name; }

class InventorySerial : public DiskInventory, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(InventorySerial, PacksTheSerialUpToItsFirstZeroByte) {
  const SerialCase &C = GetParam();
  HandTable Table(P);
  Table.Add(0, 1, C.Serial);
  Collection Got = Collect();
  ASSERT_EQ(EFI_SUCCESS, Got.Status);
  EXPECT_EQ(C.EntryLength, Got.InventoryLength);
  std::vector<uint8_t> Record = RecordBytes(0);
  EXPECT_EQ(C.RecordSerial, std::string(Record.begin() + 6, Record.begin() + 26));
  // The byte after the serial field stays zero even when the table's field has a 21st character,
  // so the serial in the record is always terminated.
  EXPECT_EQ(0, Record[26]);
  // The log shows just the packed part of the serial, without the zero padding of the record.
  const std::string Shown = C.RecordSerial.substr(0, C.EntryLength - 6);
  EXPECT_TRUE(Logged("TotalLen=" + std::to_string(C.EntryLength) + ",Index=0:Slot=1:" + Shown + "\n"));
}

// In the case with a zero inside, the record keeps all five bytes, but the packed entry stops
// after AB and is 6 + 2 = 8 long. The explicit length 5 is needed because a plain literal would
// end at that zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, InventorySerial,
    ::testing::Values(SerialCase{"TwentyCharacters", "ABCDEFGHIJ0123456789", 26, "ABCDEFGHIJ0123456789"},
                      SerialCase{"EightCharacters", "ZC1A2B3C", 14, "ZC1A2B3C" + std::string(12, '\0')},
                      SerialCase{"Empty", "", 6, std::string(20, '\0')},
                      // Only the first 20 bytes of the field count.
                      SerialCase{"TwentyOneBytesInTheField", "ABCDEFGHIJ0123456789Q", 26, "ABCDEFGHIJ0123456789"},
                      SerialCase{"ZeroInsideTheSerial", std::string("AB\0CD", 5), 8,
                                 std::string("AB\0CD", 5) + std::string(15, '\0')}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The answers reverse the order: target 4 is in slot 12 and target 9 in slot 3, so sorting by
// target instead of by the answered slot would put FIRST in front.
TEST_F(DiskInventory, AsksTheRaidControllerForEachSlot) {
  emu::DcmdController Raid(P);
  Raid.SetSlot(4, 12);
  Raid.SetSlot(9, 3);
  HandTable Table(P);
  Table.Add(0, 4, "FIRST").Add(0, 9, "SECOND");
  Collection C = Collect();
  ASSERT_EQ(EFI_SUCCESS, C.Status);
  EXPECT_EQ(Concat({Entry(0, 3, "SECOND"), Entry(0, 12, "FIRST")}), C.Inventory);

  ASSERT_EQ(2u, Raid.Requests().size());
  // The request block: opcode, fixed fields, reply length, target; the rest zero.
  std::array<uint8_t, 768> Expected{};
  // The last byte, index 20, is the target. Requests go out in table order, before the sort, so
  // the first one asks for target 4.
  const uint8_t Head[] = {0x00, 0x00, 0x02, 0x02, 0xFF, 0x02, 0, 0, 0x3C, 0, 0, 0, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 4};
  std::memcpy(Expected.data(), Head, sizeof Head);
  EXPECT_EQ(Expected, Raid.Requests()[0].Packet);
  EXPECT_FALSE(Raid.Requests()[0].ReservedGiven);
  // The block is cleared once: the second request still carries the first reply.
  EXPECT_EQ(9, Raid.Requests()[1].Packet[20]);
  // The reply begins at byte 256 of the packet and holds the slot at its byte 258. The 12 is the
  // answer for target 4, still there when target 9 is asked.
  EXPECT_EQ(12, Raid.Requests()[1].Packet[256 + 258]);

  // Location lines follow the table order, the last two the sorted order. TotalLen is a running
  // sum: 6 + 6 = 12 for SECOND, then 11 more for FIRST make 23.
  for (const char *Line : {"Locate EfiDcmdThruProtocol Success, HandleCount=1\n", "Handle DcmdPassThruProtocol Success\n",
                           "SasDiskCount=2\n", "DiskInfo[0].Location=4\n", "DcmdPassThruProtocol PassThru Success\n",
                           "TotalLen=12,Index=0:Slot=3:SECOND\n", "TotalLen=23,Index=1:Slot=12:FIRST\n"}) {
    EXPECT_TRUE(Logged(Line)) << Line;
  }
}

// A missing pass-thru protocol does not fail the collection: the status is still success, and the
// numbers given to the table serve as slots.
TEST_F(DiskInventory, TakesTheTargetNumberAsSlotWithoutAPassThru) {
  HandTable Table(P);
  Table.Add(1, 7, "B").Add(0, 2, "A");
  Collection C = Collect();
  ASSERT_EQ(EFI_SUCCESS, C.Status);
  EXPECT_EQ(Concat({Entry(0, 2, "A"), Entry(1, 7, "B")}), C.Inventory);
  EXPECT_TRUE(Logged("Locate EfiDcmdThruProtocol Not Found, HandleCount=0\n"));
}

TEST_F(DiskInventory, UsesTheFirstHandleThatYieldsThePassThru) {
  emu::DcmdController Unreachable(P);
  emu::DcmdController Raid(P);
  // The same target has a different slot on each controller, so the slot in the result tells which
  // one was asked.
  Unreachable.SetSlot(1, 40);
  Raid.SetSlot(1, 50);
  HandTable Table(P);
  Table.Add(0, 1, "ONLY");
  // Set directly before the collection, so that the failure hits the lookup on the first handle
  // and no earlier call uses it up.
  P.FailNext("HandleProtocol", 1);
  Collection C = Collect();
  ASSERT_EQ(EFI_SUCCESS, C.Status);
  EXPECT_EQ(50, mDiskSlotTable[0].SlotNumber);
  EXPECT_TRUE(Unreachable.Requests().empty());
  EXPECT_TRUE(Logged("Locate EfiDcmdThruProtocol Success, HandleCount=2\n"));
  EXPECT_TRUE(Logged("Handle DcmdPassThruProtocol Unsupported\n"));
  EXPECT_TRUE(Logged("Handle DcmdPassThruProtocol Success\n"));
}

// The routine's status is the last PassThru's; a failed disk takes its slot from Location.
struct PassThruCase {
  const char *Name;
  std::vector<uint8_t> FailingTargets;
  EFI_STATUS Status;
};
void PrintTo(const PassThruCase &C, std::ostream *Os) { *Os << C.Name; }

class InventoryPassThru : public DiskInventory, public ::testing::WithParamInterface<PassThruCase> {};

TEST_P(InventoryPassThru, LastStatusWinsAndOutputsAreComplete) {
  emu::DcmdController Raid(P);
  // Answered slots are 11 to 13, well away from the target numbers, so a slot shows whether it
  // came from the controller or from the fallback.
  for (uint8_t T : {1, 2, 3}) Raid.SetSlot(T, static_cast<uint8_t>(T + 10));
  for (uint8_t T : GetParam().FailingTargets) Raid.FailTarget(T, EFI_DEVICE_ERROR);
  HandTable Table(P);
  Table.Add(0, 1, "ONE").Add(0, 2, "TWO").Add(0, 3, "THREE");
  Collection C = Collect();
  EXPECT_EQ(GetParam().Status, C.Status);
  // The outputs are written even when the status is an error, so a caller may find a full
  // inventory beside EFI_DEVICE_ERROR.
  ASSERT_TRUE(C.InventoryWritten && C.CountWritten && C.LengthWritten);
  EXPECT_EQ(3, C.DiskCount);
  auto SlotOf = [&](uint8_t T) {
    bool Failed = std::count(GetParam().FailingTargets.begin(), GetParam().FailingTargets.end(), T) != 0;
    return static_cast<uint8_t>(Failed ? T : T + 10);
  };
  std::vector<std::pair<uint8_t, std::string>> Disks = {{SlotOf(1), "ONE"}, {SlotOf(2), "TWO"}, {SlotOf(3), "THREE"}};
  // A fallback slot can change the order: when target 3 fails, the slots are 11, 12 and 3, and
  // THREE comes first.
  std::stable_sort(Disks.begin(), Disks.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
  EXPECT_EQ(Concat({Entry(0, Disks[0].first, Disks[0].second), Entry(0, Disks[1].first, Disks[1].second),
                    Entry(0, Disks[2].first, Disks[2].second)}),
            C.Inventory);
}

// In the last case two of three requests fail and the status is still EFI_SUCCESS, so success does
// not mean that the controller answered for each disk.
INSTANTIATE_TEST_SUITE_P(Cases, InventoryPassThru,
                         ::testing::Values(PassThruCase{"AllAnswer", {}, EFI_SUCCESS},
                                           PassThruCase{"LastFails", {3}, EFI_DEVICE_ERROR},
                                           PassThruCase{"EarlierFailureOverwritten", {1, 2}, EFI_SUCCESS}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// An empty table is a success with the outputs written as zero, unlike a missing protocol or
// table, where they are left alone.
TEST_F(DiskInventory, AnEmptyTableGivesNoDisksAndNoBytes) {
  HandTable Table(P);
  Collection C = Collect();
  EXPECT_EQ(EFI_SUCCESS, C.Status);
  EXPECT_TRUE(C.InventoryWritten);
  EXPECT_EQ(0, C.DiskCount);
  EXPECT_EQ(0u, C.InventoryLength);
  EXPECT_TRUE(Logged("SasDiskCount=0\n"));
}

// EntryNumber counts up to 255 (a larger one counts as 255), and at most 30
// disks are taken.
struct CountCase {
  const char *Name;
  uint32_t EntryNumber;
  uint8_t DiskCount;
};
void PrintTo(const CountCase &C, std::ostream *Os) { *Os << C.Name; }

class InventoryCount : public DiskInventory, public ::testing::WithParamInterface<CountCase> {};

TEST_P(InventoryCount, NeverWritesPastThirtyRecords) {
  HandTable Table(P);
  for (unsigned I = 0; I < DISK_TABLE_ENTRIES; ++I) {
    Table.Add(0, static_cast<uint8_t>(255 - I), "S" + std::to_string(I));
  }
  // Set after the table is filled, so the claimed number is independent of the entries. Since all
  // entries hold real disks, taking too many would show.
  Table.Table().EntryNumber = GetParam().EntryNumber;
  Collection C = Collect();
  ASSERT_EQ(EFI_SUCCESS, C.Status);
  EXPECT_EQ(GetParam().DiskCount, C.DiskCount);
  EXPECT_EQ(GetParam().DiskCount * sizeof(DiskSlotRecord), C.BlockSize);
  // The log gives the table's count (up to 255), not the one taken.
  EXPECT_TRUE(Logged("SasDiskCount=" + std::to_string(std::min(GetParam().EntryNumber, 255u)) + "\n"));
  if (GetParam().DiskCount == 30) {
    // Table entries 0..29, slots 255 down to 226, sorted ascending.
    EXPECT_EQ(226, mDiskSlotTable[0].SlotNumber);
    EXPECT_EQ(255, mDiskSlotTable[29].SlotNumber);
    // S0 makes an entry of 6 + 2 = 8 bytes. It is first in the table but has the highest slot, so
    // it ends the packed data.
    EXPECT_EQ(Entry(0, 255, "S0"), std::vector<uint8_t>(C.Inventory.end() - 8, C.Inventory.end()));
  }
}

// 256 cut to its low byte would be 0 and give no disks at all, so FullTable catches a count that
// is narrowed before it is limited.
INSTANTIATE_TEST_SUITE_P(Cases, InventoryCount,
                         ::testing::Values(CountCase{"Thirty", 30, 30}, CountCase{"ThirtyOne", 31, 30},
                                           CountCase{"TwoFiftyFive", 255, 30}, CountCase{"FullTable", 256, 30},
                                           CountCase{"AboveTheTable", 0x1FF, 30},
                                           CountCase{"AllOnes", 0xFFFFFFFFu, 30}, CountCase{"Two", 2, 2},
                                           CountCase{"Zero", 0, 0}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The second collection takes one disk, so without clearing, records 1 and 2 would still hold B
// and C from the first.
TEST_F(DiskInventory, ClearsTheSlotTableAtEveryCollection) {
  HandTable Table(P);
  Table.Add(0, 1, "A").Add(0, 2, "B").Add(0, 3, "C");
  ASSERT_EQ(EFI_SUCCESS, Collect().Status);
  Table.Table().EntryNumber = 1;
  ASSERT_EQ(EFI_SUCCESS, Collect().Status);
  EXPECT_EQ(std::vector<uint8_t>(sizeof(DiskSlotRecord), 0), RecordBytes(1));
  EXPECT_EQ(std::vector<uint8_t>(sizeof(DiskSlotRecord), 0), RecordBytes(2));
}

TEST_F(DiskInventory, WritesNoOutputWhenTheProtocolIsMissing) {
  Collection C = Collect();
  EXPECT_EQ(EFI_NOT_FOUND, C.Status);
  EXPECT_FALSE(C.InventoryWritten || C.CountWritten || C.LengthWritten);
  EXPECT_TRUE(Logged("Locate gOemGetHddInfoProtocolGuid Not Found\n"));
}

// Here the lookup can find the protocol but gets a null pointer. The result and the log line have
// to be those of a protocol that was never installed.
TEST_F(DiskInventory, AProtocolWithoutAnInterfaceIsTakenAsMissing) {
  EFI_HANDLE Handle = nullptr;
  P.InstallProtocol(&Handle, gOemGetHddInfoProtocolGuid, nullptr);
  Collection C = Collect();
  EXPECT_EQ(EFI_NOT_FOUND, C.Status);
  EXPECT_FALSE(C.InventoryWritten || C.CountWritten || C.LengthWritten);
  EXPECT_TRUE(Logged("Locate gOemGetHddInfoProtocolGuid Not Found\n"));
}

// The status is the same as for a missing protocol; the empty log is what tells the two apart.
TEST_F(DiskInventory, WritesNoOutputWithoutAScsiTable) {
  HandTable Table(P);
  Table.Interface().ScsiDiskTable = nullptr;
  Collection C = Collect();
  EXPECT_EQ(EFI_NOT_FOUND, C.Status);
  EXPECT_FALSE(C.InventoryWritten || C.CountWritten || C.LengthWritten);
  EXPECT_TRUE(P.Log().empty());
}

// The allocation has to come before the first request, so that a failure leaves the controller
// unasked. The failure is armed last so that the setup above does not use it up.
TEST_F(DiskInventory, WritesNoOutputAndAsksNothingWhenTheBufferCannotBeAllocated) {
  emu::DcmdController Raid(P);
  Raid.SetSlot(1, 1);
  HandTable Table(P);
  Table.Add(0, 1, "A");
  P.FailNext("AllocatePool", 1);
  Collection C = Collect();
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, C.Status);
  EXPECT_FALSE(C.InventoryWritten || C.CountWritten || C.LengthWritten);
  EXPECT_TRUE(Raid.Requests().empty());
}

}  // namespace
}  // namespace inventorytest
