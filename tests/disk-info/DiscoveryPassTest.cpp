// SPDX-License-Identifier: BSD-2-Clause-Patent
// Dravik's entry and its passes: the notification on the trigger protocol,
// publication on a new handle per pass, the controller table as laid out,
// and the pool that stays behind.
#include <algorithm>

#include "DiskScenario.h"

namespace disktest {
namespace {

using emu::DevicePathBuilder;
using emu::DiskInfoDevice;

// Supplies the tests below with devices to discover and with the log in a form they can compare. A
// test puts devices on P and loads Dravik, whose first pass runs during the load unless a failure
// was set up to stop it; installing the trigger protocol afterwards runs another. Each pass is
// then judged by the handles that carry the disk-information protocol, the tables behind them, the
// log and the pool blocks Dravik still owns.
class DiscoveryPass : public DravikBoot {
 protected:
  // One adapter with targets 0 to 2 and serials DISK0 to DISK2. Its vendor is the default 0x1000,
  // so each pass that sees it adds 3 to the LSI record.
  void ThreeDisks() {
    auto &Hba = AddAdapter(Adapter(0x03));
    for (uint8_t T = 0; T < 3; ++T) Hba.AddTarget(Disk(T, "DISK" + std::to_string(T)));
  }
  // The PCI function and the disk's path both name device 0x11, function 5; without that match the
  // disk's controller could not be found from its path.
  void OneSataDisk() {
    AddPci(PciPath(0x11, 5), 0x8086, 0xA1D2);
    emu::AtaIdentifyData Id;
    Id.Serial("SATA0001").Sectors(1000000, false);
    AddDiskInfo(DiskInfoDevice::Sata(DevicePathBuilder().PciRoot(0).Pci(0x11, 5).Sata(0, 0xFFFF, 0).End(), Id));
  }
  // Pairs each text with its level, so that one comparison covers wording, level, order and number
  // of lines.
  std::vector<std::pair<UINTN, std::string>> LogLines() const {
    std::vector<std::pair<UINTN, std::string>> Out;
    for (const auto &L : P.Log()) Out.emplace_back(L.Level, L.Text);
    return Out;
  }
};

TEST_F(DiscoveryPass, FindingNothingLogsStartAndExitAndInstallsNothing) {
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  // A failed SCSI search does not end the pass: the Disk Info search still runs and the Exit line
  // still comes.
  const std::vector<std::pair<UINTN, std::string>> Expected = {
      {DEBUG_INFO, "Get SCSI Hdd information Starting...\n"},
      {DEBUG_ERROR, "Locate EfiExtScsiPassThruProtocol Error Status:Not Found\r\n"},
      {DEBUG_INFO, "Locate DiskInfo Handle buffer error.\n"},
      {DEBUG_INFO, "Get SCSI Hdd information  Exit...\n"},
  };
  EXPECT_EQ(Expected, LogLines());
  EXPECT_EQ(0u, PublishCount(P));
  EXPECT_TRUE(PoolOf(P, "Dravik").empty());
  EXPECT_TRUE(P.PoolErrors().empty());
  EXPECT_TRUE(P.TplErrors().empty());
}

TEST_F(DiscoveryPass, ALaterTriggerFillsTheTablesAndInstalls) {
  emu::TriggerProtocol Trigger(P);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());  // before any storage driver has started
  ASSERT_EQ(0u, PublishCount(P));
  // The devices appear after the load, so the pass run by the trigger is the first that can find
  // them.
  ThreeDisks();
  OneSataDisk();
  ASSERT_EQ(EFI_SUCCESS, Trigger.Install());
  ASSERT_EQ(1u, PublishCount(P));
  EXPECT_EQ(3u, Val(ScsiTable().EntryNumber));
  EXPECT_EQ(1u, Val(SataTable().EntryNumber));
  EXPECT_EQ(2u, CountLogged(P, "Get SCSI Hdd information Starting...\n"));
  EXPECT_EQ(2u, CountLogged(P, "Get SCSI Hdd information  Exit...\n"));
}

TEST_F(DiscoveryPass, EveryPassAddsItsCountsAndInstallsOnAnotherHandle) {
  emu::TriggerProtocol Trigger(P);
  ThreeDisks();
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  // Taken before the trigger, because the second pass replaces this pointer in the shared
  // structure.
  const DiskTable *First = Published(P)->ScsiDiskTable;
  ASSERT_EQ(EFI_SUCCESS, Trigger.Install());

  auto Handles = P.HandlesWith(gOemGetHddInfoProtocolGuid);
  ASSERT_EQ(2u, Handles.size());
  EXPECT_NE(Handles[0], Handles[1]);
  // Both handles carry the same interface structure. A later pass updates it in place, so a reader
  // of the older handle sees the new tables too.
  EXPECT_EQ(P.FindProtocol(Handles[0], gOemGetHddInfoProtocolGuid), P.FindProtocol(Handles[1], gOemGetHddInfoProtocolGuid));
  const HddInfoProtocol *Info = Published(P);
  EXPECT_NE(First, Info->ScsiDiskTable);
  EXPECT_EQ(3u, Val(Info->ScsiDiskTable->EntryNumber));
  // The controller table is kept across passes, so its count grows, 3 + 3 = 6, while each disk
  // table holds just its own pass's 3 entries.
  EXPECT_EQ(6u, Val(Info->ControllerTable->Records[CONTROLLER_RECORD_LSI].Count));
  // The first table is handed on too: a consumer may still hold it.
  EXPECT_EQ(3u, Val(First->EntryNumber));
  EXPECT_EQ(Padded("DISK2", 21), Field(First->Entries[2].SerialNumber));

  // Only the two published tables stay in Dravik's pool: handle buffers,
  // device-path nodes and appended paths are all given back.
  auto Kept = PoolOf(P, "Dravik");
  // Two passes with one SCSI table each give two blocks. No SATA disk is present, so no SATA table
  // may remain.
  ASSERT_EQ(2u, Kept.size());
  for (const auto &Block : Kept) {
    EXPECT_EQ(sizeof(DiskTable), Block.Size);
    EXPECT_EQ(EfiBootServicesData, Block.Type);
    EXPECT_TRUE(Block.Address == First || Block.Address == Info->ScsiDiskTable);
  }
  EXPECT_TRUE(P.PoolErrors().empty());
}

TEST_F(DiscoveryPass, NumbersTheAdaptersFromOneInEveryPass) {
  emu::TriggerProtocol Trigger(P);
  AddAdapter(Adapter(0x03)).AddTarget(Disk(2, "FIRST"));
  AddAdapter(Adapter(0x04)).AddTarget(Disk(5, "SECOND"));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  ASSERT_EQ(EFI_SUCCESS, Trigger.Install());

  // The second pass's table: the adapters are again number 1 and 2.
  const DiskTable &T = ScsiTable();
  ASSERT_EQ(2u, Val(T.EntryNumber));
  EXPECT_EQ(2u, Val(T.Entries[0].Location));
  // The upper 32 bits hold the adapter's number less one and the lower bits the target: adapter 1
  // with target 2 gives 2, adapter 2 with target 5 gives 0x100000005.
  EXPECT_EQ((uint64_t(1) << 32) | 5, Val(T.Entries[1].Location));
  // One line per pass for each adapter. A number carried over from the first pass would show up as
  // 3 in the second.
  EXPECT_EQ(2u, CountLogged(P, "ControllerNum=1\n"));
  EXPECT_EQ(2u, CountLogged(P, "ControllerNum=2\n"));
  EXPECT_EQ(0u, CountLogged(P, "ControllerNum=3\n"));
}

TEST_F(DiscoveryPass, APassThatFindsNothingPublishesTheEarlierTablesAgain) {
  emu::TriggerProtocol Trigger(P);
  ThreeDisks();
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  const DiskTable *First = Published(P)->ScsiDiskTable;
  // Destroys the adapter, so that the second pass has no SCSI disk to find.
  Adapters.clear();
  ASSERT_EQ(EFI_SUCCESS, Trigger.Install());
  EXPECT_EQ(2u, PublishCount(P));
  // The pass still installs on a further handle, but the table pointer from the first pass stays
  // in place.
  EXPECT_EQ(First, Published(P)->ScsiDiskTable);
  // The empty table of the second pass went back to the pool.
  EXPECT_EQ(1u, PoolOf(P, "Dravik").size());
}

TEST_F(DiscoveryPass, SataOnlyInstallsWithANullScsiTable) {
  OneSataDisk();
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  ASSERT_EQ(1u, PublishCount(P));
  // A kind of disk that was not found shows as a null pointer and not as an empty table, so a
  // consumer has to test the pointer first.
  EXPECT_EQ(nullptr, Published(P)->ScsiDiskTable);
  EXPECT_EQ(1u, Val(SataTable().EntryNumber));
  ASSERT_EQ(1u, PoolOf(P, "Dravik").size());  // the identify buffer went back
}

TEST_F(DiscoveryPass, PublishesTheControllerTableByteForByte) {
  ThreeDisks();
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Published(P)->ControllerTable);
  // Six zero bytes come before the records. The expected image is built byte by byte, so it also
  // catches padding or a changed field order in the packed structures.
  std::vector<uint8_t> Expected(6, 0);
  struct Row {
    uint16_t Index, Vendor, Device;
    const char *Name;
    uint32_t Count;
  };
  // Only record 2 has a count, from the three disks behind vendor 0x1000. The other rows are what
  // the table holds when no disk falls under them.
  const Row Rows[7] = {{0, 0xFFFF, 0xFFFF, "Unknown", 0}, {0, 0, 0, "Unknown", 0}, {1, 0x1000, 0, "LSI", 3},
                       {2, 0x9005, 0, "PMC", 0},          {3, 0x8086, 0xA202, "SATA", 0}, {4, 0, 0, "NVME", 0},
                       {5, 0, 0, "Unknown", 0}};
  for (const Row &R : Rows) {
    for (uint16_t V : {R.Index, R.Vendor, R.Device}) {
      // Low byte first: 0x1000 becomes 00 10.
      Expected.push_back(static_cast<uint8_t>(V));
      Expected.push_back(static_cast<uint8_t>(V >> 8));
    }
    std::string Name(R.Name);
    Name.resize(20, '\0');
    Expected.insert(Expected.end(), Name.begin(), Name.end());
    for (int I = 0; I < 4; ++I) Expected.push_back(static_cast<uint8_t>(R.Count >> (8 * I)));
  }
  // 6 leading bytes and 7 records of 30 bytes, each made of 6 for the three numbers, 20 for the
  // name and 4 for the count.
  ASSERT_EQ(216u, Expected.size());
  EXPECT_EQ(Expected, std::vector<uint8_t>(Bytes, Bytes + 216));
  // 32 is the 6 leading bytes plus the 26 that precede the count within a record. Two records of
  // 30 further on gives offset 92.
  EXPECT_EQ(3u, ReadUnaligned32(Bytes + 32 + 30 * 2));  // Count of record 2

  char Address[96];
  // The casts keep the low 32 bits of each pointer, which is what %X prints.
  std::snprintf(Address, sizeof Address, "Address1: mSasHddInfoProtocol = %X ControllerTable = %X\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(Published(P))),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(Published(P)->ControllerTable)));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, Address));
}

TEST_F(DiscoveryPass, StopsThePassWhenTheScsiTableCannotBeAllocated) {
  ThreeDisks();
  OneSataDisk();
  P.FailNext("AllocatePool", 1);  // the SCSI table is the pass's first allocation
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  // Unlike a failed search, this failure ends the pass at once: there is no Exit line and no Disk
  // Info search.
  const std::vector<std::pair<UINTN, std::string>> Expected = {
      {DEBUG_INFO, "Get SCSI Hdd information Starting...\n"},
      {DEBUG_ERROR, "Allocate ScsiDiskTable Error Status:Out of Resources\r\n"},
  };
  EXPECT_EQ(Expected, LogLines());
  EXPECT_EQ(0u, PublishCount(P));
  // Disks[0] is the SATA disk, which the pass never reached.
  EXPECT_TRUE(Disks[0]->IdentifyCalls() == 0);
  EXPECT_TRUE(PoolOf(P, "Dravik").empty());  // the handle buffer was released
}

TEST_F(DiscoveryPass, AFailedInstallIsLoggedAndALaterPassInstalls) {
  emu::TriggerProtocol Trigger(P);
  ThreeDisks();
  // Set once the adapter is in place, so that the failure falls on Dravik's own install.
  P.FailNext("InstallProtocolInterface", 1);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  EXPECT_EQ(0u, PublishCount(P));
  EXPECT_TRUE(Logged(P, DEBUG_ERROR, "Install Protocol mSasHddInfoProtocol Error: Out of Resources\n"));
  EXPECT_EQ(1u, CountLogged(P, "Get SCSI Hdd information  Exit...\n"));
  ASSERT_EQ(EFI_SUCCESS, Trigger.Install());
  EXPECT_EQ(1u, PublishCount(P));
}

TEST_F(DiscoveryPass, ReportsAFailedEventAsAnAssertionAndStillReturnsSuccess) {
  P.FailNext("CreateEvent", 1);
  ThreeDisks();
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  // The next lines index the first two log entries, so the test must stop here if they are
  // missing.
  ASSERT_LE(2u, P.Log().size());
  EXPECT_EQ("\nASSERT_EFI_ERROR (Status = Out of Resources)\n", P.Log()[0].Text);
  EXPECT_EQ(DEBUG_ERROR, P.Log()[0].Level);
  EXPECT_NE(std::string::npos, P.Log()[1].Text.find("!EFI_ERROR (Status)"));
  // The pass runs through the event, so without one even the first pass does not happen.
  EXPECT_EQ(0u, CountLogged(P, "Get SCSI Hdd information Starting...\n"));
  // There is no event: nothing is registered or signalled with the handle
  // that was never made.
  const auto &Trace = P.CallTrace();
  EXPECT_EQ(0, std::count(Trace.begin(), Trace.end(), "RegisterProtocolNotify"));
  EXPECT_EQ(0, std::count(Trace.begin(), Trace.end(), "SignalEvent"));
}

TEST_F(DiscoveryPass, RunsTheFirstPassEvenWhenTheRegistrationFails) {
  emu::TriggerProtocol Trigger(P);
  P.FailNext("RegisterProtocolNotify", 1);
  ThreeDisks();
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  EXPECT_EQ("\nASSERT_EFI_ERROR (Status = Out of Resources)\n", P.Log()[0].Text);
  EXPECT_EQ(1u, PublishCount(P));
  ASSERT_EQ(EFI_SUCCESS, Trigger.Install());
  // The one pass is the one run during the load. With no registration, installing the trigger
  // starts nothing.
  EXPECT_EQ(1u, CountLogged(P, "Get SCSI Hdd information Starting...\n"));
}

}  // namespace
}  // namespace disktest
