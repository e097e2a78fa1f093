// SPDX-License-Identifier: BSD-2-Clause-Patent
// One emulated boot with both drivers: Dravik's published SCSI table is what
// Corvane's inventory is built from, whichever image comes first.
#include "../disk-info/DiskScenario.h"
#include "InventoryScenario.h"

namespace inventorytest {
namespace {

using disktest::Adapter;
using disktest::Disk;
using disktest::Val;

class TwoDriverBoot : public InventoryBoot {
 protected:
  EFI_STATUS LoadDravik() { return P.LoadDriver(DRAVIK_MODULE, "DravikDriverEntry", "Dravik"); }
  // Two LSI adapters: targets 2, 5, 1 on the first, 5 and 0 on the second.
  void ConnectStorage() {
    First = std::make_unique<emu::ScsiAdapter>(P, Adapter(0x03));
    Second = std::make_unique<emu::ScsiAdapter>(P, Adapter(0x04));
    First->AddTarget(Disk(2, "WCK5A0001"));
    First->AddTarget(Disk(5, "   WCK5A0005"));  // leading blanks: Dravik trims them
    First->AddTarget(Disk(1, "ZA1B2C3D4E5F6G7H8I9J"));
    Second->AddTarget(Disk(5, "S2ND0005"));
    Second->AddTarget(Disk(0, "S2ND0000"));
  }
  // Checks every record against the disk table Dravik published.
  void ExpectInventoryOf(const DiskTable &Table, const Collection &C, const std::vector<uint8_t> &Slots) {
    ASSERT_EQ(EFI_SUCCESS, C.Status);
    ASSERT_EQ(Val(Table.EntryNumber), C.DiskCount);
    std::vector<std::vector<uint8_t>> Expected;
    for (size_t J = 0; J < Table.EntryNumber; ++J) {
      const DiskEntry &E = Table.Entries[J];
      std::string Serial(E.SerialNumber, strnlen(E.SerialNumber, 20));
      Expected.push_back(ExpectedRecord(static_cast<uint8_t>(E.Location >> 32), Slots[J], Serial));
    }
    std::stable_sort(Expected.begin(), Expected.end(), [](const auto &A, const auto &B) { return A[3] < B[3]; });
    std::vector<uint8_t> Packed;
    for (size_t K = 0; K < Expected.size(); ++K) {
      EXPECT_EQ(Expected[K], RecordBytes(K)) << "record " << K;
      size_t Length = 6 + strnlen(reinterpret_cast<const char *>(&Expected[K][6]), 20);
      Packed.insert(Packed.end(), Expected[K].begin(), Expected[K].begin() + Length);
    }
    EXPECT_EQ(Packed, C.Inventory);
  }

  std::unique_ptr<emu::ScsiAdapter> First;
  std::unique_ptr<emu::ScsiAdapter> Second;
};

TEST_F(TwoDriverBoot, DravikFirstThenCorvaneWithSlotsFromLocation) {
  ConnectStorage();
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  StartCorvane();
  const DiskTable &Table = *disktest::Published(P)->ScsiDiskTable;
  ASSERT_EQ(5u, Val(Table.EntryNumber));
  Collection C = Collect();
  ExpectInventoryOf(Table, C, {2, 5, 1, 5, 0});
  // The log shows the low 32 bits of Location: the target number.
  EXPECT_TRUE(Logged("DiskInfo[3].Location=5\n"));
  // The same slot on two controllers keeps table order: controller 0 first.
  EXPECT_EQ(0, mDiskSlotTable[3].ControllerNumber);
  EXPECT_EQ(1, mDiskSlotTable[4].ControllerNumber);
  EXPECT_EQ(std::string("WCK5A0005"), std::string(mDiskSlotTable[3].SerialNumber));
}

TEST_F(TwoDriverBoot, DravikFirstThenCorvaneWithSlotsFromTheRaidController) {
  ConnectStorage();
  emu::DcmdController Raid(P, First->Handle());
  Raid.SetSlot(2, 7);
  Raid.SetSlot(5, 3);
  Raid.SetSlot(1, 9);
  Raid.SetSlot(0, 12);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  StartCorvane();
  Collection C = Collect();
  // The controller answers by target number alone.
  ExpectInventoryOf(*disktest::Published(P)->ScsiDiskTable, C, {7, 3, 9, 3, 12});
  EXPECT_EQ(5u, Raid.Requests().size());
}

TEST_F(TwoDriverBoot, CorvaneFirstAndStorageWithALaterTrigger) {
  emu::TriggerProtocol Trigger(P);
  StartCorvane();
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());  // no storage driver has run yet
  EXPECT_EQ(EFI_NOT_FOUND, Collect().Status);
  ConnectStorage();
  ASSERT_EQ(EFI_SUCCESS, Trigger.Install());
  Collection C = Collect();
  ExpectInventoryOf(*disktest::Published(P)->ScsiDiskTable, C, {2, 5, 1, 5, 0});
}

TEST_F(TwoDriverBoot, NothingFoundGivesCorvaneNotFound) {
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  StartCorvane();
  Collection C = Collect();
  EXPECT_EQ(EFI_NOT_FOUND, C.Status);
  EXPECT_TRUE(Logged("Locate gOemGetHddInfoProtocolGuid Not Found\n"));
}

TEST_F(TwoDriverBoot, SataOnlyGivesCorvaneNotFound) {
  emu::PciFunctionConfig Pci;
  Pci.DevicePath = disktest::PciPath(0x11, 5);
  emu::PciFunction Controller(P, Pci);
  emu::AtaIdentifyData Id;
  Id.Serial("SATAONLY");
  emu::DiskInfoDevice Sata(
      P, emu::DiskInfoDevice::Sata(emu::DevicePathBuilder().PciRoot(0).Pci(0x11, 5).Sata(0, 0xFFFF, 0).End(), Id));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  ASSERT_EQ(1u, disktest::PublishCount(P));
  StartCorvane();
  Collection C = Collect();
  EXPECT_EQ(EFI_NOT_FOUND, C.Status);
  EXPECT_FALSE(C.InventoryWritten || C.CountWritten || C.LengthWritten);
}

}  // namespace
}  // namespace inventorytest
