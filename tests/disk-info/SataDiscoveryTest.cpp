// SPDX-License-Identifier: BSD-2-Clause-Patent
// SATA discovery through the loaded Dravik module: which Disk Info handles
// become entries, and what each entry and the controller table hold.
#include "DiskScenario.h"

namespace disktest {
namespace {

using emu::AtaIdentifyData;
using emu::DevicePathBuilder;
using emu::DiskInfoDevice;

// Builds SATA disks whose PCI addresses, ports and identify data the tests choose, then loads
// Dravik and reads back the published table. A disk's path gives its location, the PCI function on
// that path gives the controller's IDs, and the identify data gives the text fields and capacity.
// The tests break these sources one at a time to show which parts of an entry survive. Failures
// that hit one particular call are placed by counting calls in a dry run on an identical machine.
class SataDiscovery : public DravikBoot {
 protected:
  // A complete ATA disk; a test changes just the words it is about.
  static AtaIdentifyData Identify(const std::string &Serial) {
    AtaIdentifyData Id;
    // Bit 15 of word 0 is clear, which marks an ATA device. RecordsNonAtaDevicesWithoutCapacity
    // sets it.
    Id.SetWord(0, 0x0040).Model("Samsung SSD 860 EVO 1TB").Firmware("RVT04B6Q").Serial(Serial);
    Id.Sectors(1953525168, true).RotationRate(1).FormFactor(3);
    return Id;
  }
  static std::vector<uint8_t> SataPath(uint8_t Device, uint8_t Function, uint16_t Port) {
    return DevicePathBuilder().PciRoot(0).Pci(Device, Function).Sata(Port, 0xFFFF, 0).End();
  }
  // The two PCI addresses whose ports get a location of their own. Their device IDs differ, so a
  // test can tell which controller was read.
  void OnBoardControllers() {
    AddPci(PciPath(0x11, 5), 0x8086, 0xA1D2);
    AddPci(PciPath(0x17, 0), 0x8086, 0xA182);
  }
};

TEST_F(SataDiscovery, RecordsDisksOnBothOnBoardControllers) {
  OnBoardControllers();
  AddDiskInfo(DiskInfoDevice::Sata(SataPath(0x11, 5, 3), Identify("  S3Z9NB0K100001")));
  AddDiskInfo(DiskInfoDevice::Sata(SataPath(0x17, 0, 2), Identify("S3Z9NB0K100002")));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  HddInfoProtocol *Info = Published(P);
  ASSERT_NE(nullptr, Info);
  EXPECT_EQ(nullptr, Info->ScsiDiskTable);
  const DiskTable &T = SataTable();
  ASSERT_EQ(2u, Val(T.EntryNumber));
  const DiskEntry &E = T.Entries[0];
  // Port 3 on the first controller stays 3; port 2 on the second becomes 2 + 6 = 8.
  EXPECT_EQ(3u, Val(T.Entries[0].Location));
  EXPECT_EQ(8u, Val(T.Entries[1].Location));
  // The model is 23 characters, blank-filled to the 40 of the identify data, with a closing NUL as
  // byte 41.
  EXPECT_EQ(Padded("Samsung SSD 860 EVO 1TB" + std::string(17, ' '), 41), Field(E.ModelName));
  EXPECT_EQ(Padded("RVT04B6Q", 17), Field(E.FirmwareVersion));
  EXPECT_EQ(Padded("  S3Z9NB0K100001    ", 21), Field(E.SerialNumber));  // blanks kept
  EXPECT_EQ(Padded("", 9), Field(E.VendorName));
  // 1953525168 sectors of 512 bytes are about 1000.2 * 10^9 bytes, so the capacity counts decimal
  // gigabytes and drops the fraction.
  EXPECT_EQ(1000u, Val(E.RawCapacity));
  EXPECT_EQ(0x0501, Val(E.RotationCode));
  EXPECT_EQ(0, E.FormFactorCode);
  EXPECT_EQ(0, E.AdapterFlag);
  for (const DiskEntry *D : {&T.Entries[0], &T.Entries[1]}) {
    EXPECT_EQ(CONTROLLER_RECORD_SATA, Val(D->ControllerIndex));
    EXPECT_EQ(CONTROLLER_RECORD_SATA, D->ControllerType);
  }
  // Record 4 counts both and shows the controller read last.
  const ControllerRecord &Sata = Controllers().Records[CONTROLLER_RECORD_SATA];
  EXPECT_EQ(2u, Val(Sata.Count));
  EXPECT_EQ(0x8086, Val(Sata.VendorId));
  // The record has room for one device ID, so the second controller's 0xA182 has replaced the
  // first one's 0xA1D2.
  EXPECT_EQ(0xA182, Val(Sata.DeviceId));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "Media Device Interface = 0x08\n"));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "SectorSizeH: 0, SectorSizeL: 0   Config: 40\n"));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "RawCapacity = 1000\r\n"));
  // One identify call per disk, with a buffer of 512 bytes.
  for (auto &D : Disks) EXPECT_EQ(std::vector<uint32_t>{512}, D->IdentifySizes());
}

TEST_F(SataDiscovery, LogsTheWalkOfOneDiskInOrder) {
  OnBoardControllers();
  auto Config = DiskInfoDevice::Sata(SataPath(0x11, 5, 1), Identify("SERIAL01"));
  // Channel and device get different numbers, so that swapping them in the log line would be
  // noticed.
  Config.IdeChannel = 1;
  Config.IdeDevice = 0;
  AddDiskInfo(Config);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  const std::vector<std::string> Expected = {
      "Get SCSI Hdd information Starting...\n",
      "Locate EfiExtScsiPassThruProtocol Error Status:Not Found\r\n",
      "Disk IdeChannel: 1, IdeDevice: 0\n",
      "Media Device Interface = 0x08\n",
      "The sata HDD Location = 1\n",
      "ModelName = Samsung SSD 860 EVO 1TB" + std::string(17, ' ') + "\n",
      "FirmwareVersion = RVT04B6Q\n",
      "SerialNumber = SERIAL01            \n",
      "VendorName = \n",
      "SectorSizeH: 0, SectorSizeL: 0   Config: 40\n",
      "RawCapacity = 1000\r\n",
  };
  std::vector<std::string> Seen;
  for (const auto &Line : P.Log()) {
    // The Address1 line holds pointer values that change from run to run, so the comparison ends
    // before it.
    if (Line.Text.rfind("Address1:", 0) == 0) break;
    Seen.push_back(Line.Text);
    // The failed SCSI search is the one line expected at error level.
    EXPECT_EQ(Line.Text.rfind("Locate EfiExt", 0) == 0 ? DEBUG_ERROR : DEBUG_INFO, Line.Level) << Line.Text;
  }
  EXPECT_EQ(Expected, Seen);
}

TEST_F(SataDiscovery, VisitsNvmeUsbAndOtherPathsWithoutRecordingThem) {
  OnBoardControllers();
  emu::DiskInfoConfig Nvme;
  Nvme.DevicePath = DevicePathBuilder().PciRoot(0).Pci(0x1D, 4).Nvme(1, 0).End();
  Nvme.Interface = gEfiDiskInfoNvmeInterfaceGuid;
  AddDiskInfo(Nvme);
  emu::DiskInfoConfig Usb;
  // Function 7 becomes the USB location, a leftover that would be easy to spot in the next disk's
  // entry.
  Usb.DevicePath = DevicePathBuilder().PciRoot(0).Pci(0x14, 7).Usb(3, 0).End();
  Usb.Interface = gEfiDiskInfoUsbInterfaceGuid;
  AddDiskInfo(Usb);
  emu::DiskInfoConfig Scsi;
  Scsi.DevicePath = DevicePathBuilder().PciRoot(0).Pci(0x03, 0).Scsi(1, 0).End();
  Scsi.Interface = gEfiDiskInfoScsiInterfaceGuid;
  AddDiskInfo(Scsi);
  // A disk on a controller at another PCI address, visited after the USB
  // disk left a location in the slot: recorded with Location 0.
  AddPci(PciPath(0x1F, 2), 0x8086, 0x2922);
  AddDiskInfo(DiskInfoDevice::Sata(SataPath(0x1F, 2, 4), Identify("OTHERPCI")));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  const DiskTable &T = SataTable();
  ASSERT_EQ(1u, Val(T.EntryNumber));
  EXPECT_EQ(0u, Val(T.Entries[0].Location));
  EXPECT_EQ(Padded("OTHERPCI            ", 21), Field(T.Entries[0].SerialNumber));
  // The slot after the one recorded disk must still be all zero, so a visited but unrecorded
  // device leaves no trace there.
  EXPECT_EQ(0, memcmp(&T.Entries[1], std::vector<uint8_t>(sizeof(DiskEntry)).data(), sizeof(DiskEntry)));
  // %x prints lower-case digits.
  for (const char *Kind : {"0x05", "0x0b", "0x07", "0x08"}) {
    EXPECT_TRUE(Logged(P, DEBUG_INFO, std::string("Media Device Interface = ") + Kind + "\n")) << Kind;
  }
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "The nvme HDD Location = 4\n"));
  // Disks keeps the order of adding: 0 to 2 are the NVMe, USB and SCSI devices, which must not be
  // sent an identify.
  for (size_t I = 0; I < 3; ++I) EXPECT_EQ(0u, Disks[I]->IdentifyCalls());
  EXPECT_EQ(0x2922, Val(Controllers().Records[CONTROLLER_RECORD_SATA].DeviceId));
}

TEST_F(SataDiscovery, RecordsADiskWhoseIdentifyFailsWithEmptyFields) {
  OnBoardControllers();
  auto Config = DiskInfoDevice::Sata(SataPath(0x11, 5, 0), Identify("NEVERSEEN"));
  // The data is there but the call fails, so any part of NEVERSEEN in the entry would come from a
  // buffer that must not be used.
  Config.IdentifyStatus = EFI_DEVICE_ERROR;
  AddDiskInfo(Config);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  const DiskEntry &E = SataTable().Entries[0];
  // The failure costs the disk its details and not its place in the table.
  ASSERT_EQ(1u, Val(SataTable().EntryNumber));
  EXPECT_EQ(Padded("", 41), Field(E.ModelName));
  EXPECT_EQ(Padded("", 21), Field(E.SerialNumber));
  EXPECT_EQ(0u, Val(E.RawCapacity));
  // With no identify data the two codes hold all-one bits, while the text and the capacity are
  // zero.
  EXPECT_EQ(0xFFFF, Val(E.RotationCode));
  EXPECT_EQ(0xFF, E.FormFactorCode);
}

TEST_F(SataDiscovery, RecordsNonAtaDevicesWithoutCapacity) {
  OnBoardControllers();
  AtaIdentifyData Id = Identify("ATAPI");
  Id.SetWord(0, 0x85C0);  // bit 15: not an ATA device
  AddDiskInfo(DiskInfoDevice::Sata(SataPath(0x11, 5, 0), Id));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  // The identify data still reports its sectors, so the 0 comes from bit 15 and not from a missing
  // size.
  EXPECT_EQ(0u, Val(SataTable().Entries[0].RawCapacity));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "SectorSizeH: 0, SectorSizeL: 0   Config: 85C0\n"));
}

TEST_F(SataDiscovery, CountsADiskWithoutReachablePciIoUnderRecordZero) {
  // No PCI function on the path of the disk.
  AddDiskInfo(DiskInfoDevice::Sata(SataPath(0x11, 5, 2), Identify("NOPCI")));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  const DiskEntry &E = SataTable().Entries[0];
  EXPECT_EQ(CONTROLLER_RECORD_UNKNOWN, Val(E.ControllerIndex));
  // The location needs just the device path, so port 2 is still found although the controller
  // cannot be read.
  EXPECT_EQ(2u, Val(E.Location));
  EXPECT_EQ(1u, Val(Controllers().Records[CONTROLLER_RECORD_UNKNOWN].Count));
  EXPECT_EQ(0x8086, Val(Controllers().Records[CONTROLLER_RECORD_SATA].VendorId));
  // 0xA202 is the device ID the record holds before any controller is read; no read took place to
  // replace it.
  EXPECT_EQ(0xA202, Val(Controllers().Records[CONTROLLER_RECORD_SATA].DeviceId));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "LocateDevicePath gEfiPciIoProtocolGuid Error!\n"));
}

TEST_F(SataDiscovery, SkipsHandlesWithoutADevicePath) {
  OnBoardControllers();
  auto Config = DiskInfoDevice::Sata({}, Identify("NOPATH"));
  // Leaves the handle with Disk Info but no device path protocol.
  Config.InstallDevicePath = false;
  AddDiskInfo(Config);
  AddDiskInfo(DiskInfoDevice::Sata(SataPath(0x11, 5, 5), Identify("WITHPATH")));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "Handle Protocol EfiDevicePathProtocol Error!\n"));
  // The faulty handle is passed over and the loop goes on to the next disk.
  ASSERT_EQ(1u, Val(SataTable().EntryNumber));
  EXPECT_EQ(5u, Val(SataTable().Entries[0].Location));
}

// The machine of the identify-buffer case: two disks on the first controller.
struct TwoSataDisks {
  // Builds the same machine on whichever platform it is given, so that a dry run and the real run
  // make the same calls in the same order.
  explicit TwoSataDisks(emu::Platform &P) {
    emu::PciFunctionConfig Pci;
    Pci.DevicePath = PciPath(0x11, 5);
    Pci.DeviceId = 0xA1D2;
    Controller = std::make_unique<emu::PciFunction>(P, Pci);
    for (uint16_t Port = 0; Port < 2; ++Port) {
      emu::AtaIdentifyData Id;
      Id.Serial("DISK" + std::to_string(Port));
      Disks.push_back(std::make_unique<DiskInfoDevice>(
          P, DiskInfoDevice::Sata(DevicePathBuilder().PciRoot(0).Pci(0x11, 5).Sata(Port, 0xFFFF, 0).End(), Id)));
    }
  }
  // The devices live as long as this object. It is declared after its platform in the tests and so
  // is destroyed before it.
  std::unique_ptr<emu::PciFunction> Controller;
  std::vector<std::unique_ptr<DiskInfoDevice>> Disks;
};

// The 1-based number of the N-th call named Name in a trace.
uint64_t NthCall(const std::vector<std::string> &Trace, const std::string &Name, unsigned N) {
  for (size_t I = 0; I < Trace.size(); ++I) {
    // N goes down on matching names alone. The result is the index plus one, because
    // FailCallNumber counts from 1.
    if (Trace[I] == Name && --N == 0) return I + 1;
  }
  // 0 means there is no such call, which callers must check before using it as a call number. An N
  // of 0 wraps round at the first match and normally ends here too.
  return 0;
}

TEST(SataIdentifyBuffer, NeitherRecordsNorCountsADiskWithoutIt) {
  // A dry run finds the pass's second AllocatePool: the table is the first,
  // the identify buffer at the first disk the second.
  uint64_t IdentifyAllocation = 0;
  {
    // The block ends the dry machine before the real one is built.
    emu::Platform Dry;
    TwoSataDisks Machine(Dry);
    ASSERT_EQ(EFI_SUCCESS, Dry.LoadDriver(DRAVIK_MODULE, "DravikDriverEntry", "Dravik"));
    IdentifyAllocation = NthCall(Dry.CallTrace(), "AllocatePool", 2);
    // Without a second allocation there would be no call to fail, and the rest would prove
    // nothing.
    ASSERT_NE(0u, IdentifyAllocation);
  }
  emu::Platform P;
  TwoSataDisks Machine(P);
  // The number counts calls of every name, so it hits the identify buffer only because both runs
  // are alike up to that point.
  P.FailCallNumber(IdentifyAllocation, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(EFI_SUCCESS, P.LoadDriver(DRAVIK_MODULE, "DravikDriverEntry", "Dravik"));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "Allocate ata Indentify Data Error: Out of Resources.\n"));
  // The second disk gets a buffer and the first slot.
  const HddInfoProtocol *Info = Published(P);
  ASSERT_NE(nullptr, Info);
  ASSERT_NE(nullptr, Info->OtherDiskTable);
  // The first disk does not use up a slot: DISK1 lands in entry 0 and the controller count is 1 as
  // well.
  ASSERT_EQ(1u, Val(Info->OtherDiskTable->EntryNumber));
  EXPECT_EQ(Padded("DISK1               ", 21), Field(Info->OtherDiskTable->Entries[0].SerialNumber));
  EXPECT_EQ(1u, Val(Info->ControllerTable->Records[CONTROLLER_RECORD_SATA].Count));
  EXPECT_EQ(0u, Machine.Disks[0]->IdentifyCalls());
}

TEST_F(SataDiscovery, SkipsAHandleThatDoesNotYieldItsDiskInfo) {
  OnBoardControllers();
  AddDiskInfo(DiskInfoDevice::Sata(SataPath(0x11, 5, 0), Identify("UNSEEN")));
  AddDiskInfo(DiskInfoDevice::Sata(SataPath(0x11, 5, 1), Identify("SEEN")));
  P.FailNext("HandleProtocol", 1);  // no SCSI adapter: the first is the first disk's Disk Info
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "Handle protocol DiskInfo error.\n"));
  // The channel line comes after Disk Info has been obtained, so just the second disk produces it.
  EXPECT_EQ(1u, CountLogged(P, "Disk IdeChannel: 0, IdeDevice: 0\n"));
  ASSERT_EQ(1u, Val(SataTable().EntryNumber));
  EXPECT_EQ(1u, Val(SataTable().Entries[0].Location));
  EXPECT_EQ(0u, Disks[0]->IdentifyCalls());
}

// Two machines of one SATA disk, a dry run and the real one, and the number
// of the first call named Name after the N-th call named After.
uint64_t CallAfter(const std::vector<std::string> &Trace, const std::string &After, unsigned N,
                   const std::string &Name) {
  // Start counts from 1, so used as an index it already points at the call after the N-th After.
  uint64_t Start = NthCall(Trace, After, N);
  // When After is not found, Start is 0 and the loop must not run, or it would search from the
  // beginning and return an unrelated call.
  for (size_t I = Start; Start != 0 && I < Trace.size(); ++I) {
    if (Trace[I] == Name) return I + 1;
  }
  return 0;
}

TEST(SataControllerPath, CountsUnderRecordZeroWhenThePciHandleRefusesPciIo) {
  // Fills vectors owned by the caller, so the devices outlive this function. Both platforms get
  // the same machine, which keeps the call numbers valid.
  auto Machine = [](emu::Platform &P, std::vector<std::unique_ptr<emu::PciFunction>> &Pci,
                    std::vector<std::unique_ptr<DiskInfoDevice>> &Disks) {
    emu::PciFunctionConfig Config;
    Config.DevicePath = PciPath(0x17, 0);
    Config.DeviceId = 0xA182;
    Pci.push_back(std::make_unique<emu::PciFunction>(P, Config));
    emu::AtaIdentifyData Id;
    Id.Serial("REFUSED");
    Disks.push_back(std::make_unique<DiskInfoDevice>(
        P, DiskInfoDevice::Sata(DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(1, 0xFFFF, 0).End(), Id)));
  };
  // The HandleProtocol on the handle that LocateDevicePath found.
  uint64_t PciHandleCall = 0;
  {
    emu::Platform Dry;
    std::vector<std::unique_ptr<emu::PciFunction>> Pci;
    std::vector<std::unique_ptr<DiskInfoDevice>> Disks;
    Machine(Dry, Pci, Disks);
    ASSERT_EQ(EFI_SUCCESS, Dry.LoadDriver(DRAVIK_MODULE, "DravikDriverEntry", "Dravik"));
    // LocateDevicePath finds the PCI handle, and the HandleProtocol right after it asks that
    // handle for PciIo.
    PciHandleCall = CallAfter(Dry.CallTrace(), "LocateDevicePath", 1, "HandleProtocol");
    ASSERT_NE(0u, PciHandleCall);
    // As an index, the 1-based number names the following call. A PCI read there confirms that the
    // chosen HandleProtocol was the one that yielded PciIo.
    ASSERT_EQ("PciIo.Pci.Read", Dry.CallTrace()[PciHandleCall]);
  }
  emu::Platform P;
  std::vector<std::unique_ptr<emu::PciFunction>> Pci;
  std::vector<std::unique_ptr<DiskInfoDevice>> Disks;
  Machine(P, Pci, Disks);
  P.FailCallNumber(PciHandleCall);
  ASSERT_EQ(EFI_SUCCESS, P.LoadDriver(DRAVIK_MODULE, "DravikDriverEntry", "Dravik"));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "Locate Dp handle pciio Error!\n"));
  const HddInfoProtocol *Info = Published(P);
  ASSERT_NE(nullptr, Info);
  ASSERT_NE(nullptr, Info->OtherDiskTable);
  const DiskEntry &E = Info->OtherDiskTable->Entries[0];
  EXPECT_EQ(CONTROLLER_RECORD_UNKNOWN, Val(E.ControllerIndex));
  // Port 1 on the second controller gives 1 + 6 = 7, taken from the path and so unaffected by the
  // refusal.
  EXPECT_EQ(7u, Val(E.Location));
  EXPECT_EQ(Padded("REFUSED             ", 21), Field(E.SerialNumber));
  EXPECT_EQ(1u, Val(Info->ControllerTable->Records[CONTROLLER_RECORD_UNKNOWN].Count));
  EXPECT_EQ(0u, Val(Info->ControllerTable->Records[CONTROLLER_RECORD_SATA].Count));
  EXPECT_EQ(0xA202, Val(Info->ControllerTable->Records[CONTROLLER_RECORD_SATA].DeviceId));
  // Without PciIo the IDs cannot be read, which is why the disk goes under record 0 and the SATA
  // record keeps 0xA202.
  EXPECT_EQ(0u, Pci[0]->ConfigReads());
}

TEST(SataTableAllocation, APassWithoutTheSataTablePublishesTheScsiTable) {
  auto Machine = [](emu::Platform &P, std::vector<std::unique_ptr<emu::ScsiAdapter>> &Hbas,
                    std::vector<std::unique_ptr<DiskInfoDevice>> &Disks) {
    Hbas.push_back(std::make_unique<emu::ScsiAdapter>(P, Adapter(0x03)));
    Hbas.back()->AddTarget(Disk(2, "SAS0002"));
    emu::AtaIdentifyData Id;
    Id.Serial("SATA");
    Disks.push_back(std::make_unique<DiskInfoDevice>(
        P, DiskInfoDevice::Sata(DevicePathBuilder().PciRoot(0).Pci(0x11, 5).Sata(0, 0xFFFF, 0).End(), Id)));
  };
  // The SATA table is the first allocation after the Disk Info handle search.
  uint64_t TableCall = 0;
  {
    emu::Platform Dry;
    std::vector<std::unique_ptr<emu::ScsiAdapter>> Hbas;
    std::vector<std::unique_ptr<DiskInfoDevice>> Disks;
    Machine(Dry, Hbas, Disks);
    ASSERT_EQ(EFI_SUCCESS, Dry.LoadDriver(DRAVIK_MODULE, "DravikDriverEntry", "Dravik"));
    // The first handle search is the one for SCSI adapters and the second the one for Disk Info.
    TableCall = CallAfter(Dry.CallTrace(), "LocateHandleBuffer", 2, "AllocatePool");
    ASSERT_NE(0u, TableCall);
  }
  emu::Platform P;
  std::vector<std::unique_ptr<emu::ScsiAdapter>> Hbas;
  std::vector<std::unique_ptr<DiskInfoDevice>> Disks;
  Machine(P, Hbas, Disks);
  P.FailCallNumber(TableCall);
  ASSERT_EQ(EFI_SUCCESS, P.LoadDriver(DRAVIK_MODULE, "DravikDriverEntry", "Dravik"));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "Allocate OtherDiskTable Error\n"));
  EXPECT_EQ(0u, Disks[0]->IdentifyCalls());
  // Losing the SATA table costs the SATA disks alone. The pass goes on to publish and to log its
  // Exit line, whereas a failed SCSI table allocation ends it.
  ASSERT_EQ(1u, PublishCount(P));
  const HddInfoProtocol *Info = Published(P);
  ASSERT_NE(nullptr, Info->ScsiDiskTable);
  EXPECT_EQ(nullptr, Info->OtherDiskTable);
  EXPECT_EQ("Get SCSI Hdd information  Exit...\n", P.Log().back().Text);
  // Only the SCSI table stays: both handle buffers went back.
  auto Kept = PoolOf(P, "Dravik");
  ASSERT_EQ(1u, Kept.size());
  EXPECT_EQ(Info->ScsiDiskTable, Kept[0].Address);
}

TEST_F(SataDiscovery, StopsRecordingAtAFullTable) {
  OnBoardControllers();
  // Three disks more than the table has room for, each on a port equal to its position.
  for (unsigned I = 0; I < DISK_TABLE_ENTRIES + 3; ++I) {
    AddDiskInfo(DiskInfoDevice::Sata(SataPath(0x11, 5, static_cast<uint16_t>(I)), Identify("S" + std::to_string(I))));
  }
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  EXPECT_EQ(DISK_TABLE_ENTRIES, Val(SataTable().EntryNumber));
  // Disks are recorded in the order they were added, so entry 255 holds port 255.
  EXPECT_EQ(255u, Val(SataTable().Entries[255].Location));
  // The last disk is not even identified, so the table is checked for room before the disk is
  // read.
  EXPECT_EQ(0u, Disks.back()->IdentifyCalls());
  // The disks left out are not counted either, which keeps the controller count equal to the
  // number of entries.
  EXPECT_EQ(DISK_TABLE_ENTRIES, Val(Controllers().Records[CONTROLLER_RECORD_SATA].Count));
}

}  // namespace
}  // namespace disktest
