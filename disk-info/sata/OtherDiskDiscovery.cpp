// SPDX-License-Identifier: BSD-2-Clause-Patent
// SATA discovery over Disk Info: location, controller identity, IDENTIFY data.
#include "sata/OtherDiskDiscovery.h"

#include "DeviceCodes.h"
#include "HddInfoTables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DiskInfo.h"
#include "Protocol/PciIo.h"
#include "sata/AtaIdentify.h"
#include "sata/DiskInterfaceKind.h"
#include "sata/DiskLocation.h"

namespace {

/**
  Finds the ControllerTable record of a SATA disk: record 4 when the PCI I/O
  of its controller is found along its path (whose identity then goes into
  record 4), record 0 when it is not.

  @param[in] DevicePath  The disk's device path.

  @return CONTROLLER_RECORD_SATA or CONTROLLER_RECORD_UNKNOWN.
**/
UINT32 SataControllerRecord(IN EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE PciHandle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &Remaining, &PciHandle);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, "LocateDevicePath gEfiPciIoProtocolGuid Error!\n"));
    return CONTROLLER_RECORD_UNKNOWN;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  Status = gBS->HandleProtocol(PciHandle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, "Locate Dp handle pciio Error!\n"));
    return CONTROLLER_RECORD_UNKNOWN;
  }
  // The read's status is not looked at: a failed read stores zeros.
  UINT32 DidVid = 0;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 1, &DidVid);
  ControllerRecord &Sata = mControllerTable.Records[CONTROLLER_RECORD_SATA];
  Sata.VendorId = (UINT16)DidVid;
  Sata.DeviceId = (UINT16)(DidVid >> 16);
  return CONTROLLER_RECORD_SATA;
}

/**
  Fills a SATA entry from IDENTIFY DEVICE data: texts, capacity, rotation
  and form-factor codes.

  @param[in]     Identify  ATA_IDENTIFY_SIZE bytes.
  @param[in,out] Entry     The slot.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS FillSataEntry(IN CONST UINT8 *Identify, IN OUT DiskEntry *Entry) {
  FillAtaTexts(Identify, Entry);
  DEBUG((DEBUG_INFO, "SectorSizeH: %X, SectorSizeL: %X   Config: %X\n",
         AtaIdentifyWord(Identify, ATA_WORD_SECTOR_SIZE_H), AtaIdentifyWord(Identify, ATA_WORD_SECTOR_SIZE_L),
         AtaIdentifyWord(Identify, ATA_WORD_CONFIG)));
  Entry->RawCapacity = AtaRawCapacity(Identify);
  DEBUG((DEBUG_INFO, "RawCapacity = %lld\r\n", Entry->RawCapacity));
  Entry->RotationCode = RotationCodeFromRate(AtaIdentifyWord(Identify, ATA_WORD_ROTATION_RATE));
  UINT8 FormFactorCode = 0;
  if (!EFI_ERROR(FormFactorCodeFromNominal((UINT8)AtaIdentifyWord(Identify, ATA_WORD_FORM_FACTOR), &FormFactorCode))) {
    Entry->FormFactorCode = FormFactorCode;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS OtherDiskDiscovery(VOID) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiDiskInfoProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, "Locate DiskInfo Handle buffer error.\n"));
    return Status;
  }
  PoolGuard HandleGuard(Handles);

  DiskTable *Table = NULL;
  Status = gBS->AllocatePool(EfiBootServicesData, sizeof(DiskTable), (VOID **)&Table);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, "Allocate OtherDiskTable Error\n"));
    return Status;
  }
  PoolGuard TableGuard(Table);
  ZeroMem(Table, sizeof(DiskTable));

  // One identify buffer for the whole step, allocated at the first disk that needs it.
  PoolGuard IdentifyGuard;
  BOOLEAN Recorded = FALSE;

  for (UINTN Index = 0; Index < HandleCount; Index++) {
    // A full table records nothing more: the walk stops rather than write
    // past its 256 slots.
    if (Table->EntryNumber >= DISK_TABLE_ENTRIES) {
      break;
    }
    DiskEntry *Entry = &Table->Entries[Table->EntryNumber];
    // A handle that was visited but not recorded may have left a location in
    // this slot; every disk starts from a clear slot.
    ZeroMem(Entry, sizeof *Entry);

    EFI_DISK_INFO_PROTOCOL *DiskInfo = NULL;
    Status = gBS->HandleProtocol(Handles[Index], &gEfiDiskInfoProtocolGuid, (VOID **)&DiskInfo);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_INFO, "Handle protocol DiskInfo error.\n"));
      continue;
    }
    UINT32 IdeChannel = 0;
    UINT32 IdeDevice = 0;
    DiskInfo->WhichIde(DiskInfo, &IdeChannel, &IdeDevice);
    DEBUG((DEBUG_INFO, "Disk IdeChannel: %X, IdeDevice: %X\n", IdeChannel, IdeDevice));
    DEBUG((DEBUG_INFO, "Media Device Interface = 0x%02x\n", DiskInterfaceKind(&DiskInfo->Interface)));

    EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
    Status = gBS->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_INFO, "Handle Protocol EfiDevicePathProtocol Error!\n"));
      continue;
    }
    UINT64 Location = Entry->Location;
    UINT8 Kind = GetDiskLocation(DevicePath, &Location);
    Entry->Location = Location;
    if (Kind != MSG_SATA_DP) {
      continue;
    }

    UINT32 Record = SataControllerRecord(DevicePath);
    AssignControllerRecord(Entry, Record);

    if (IdentifyGuard.Get() == NULL) {
      VOID *Identify = NULL;
      Status = gBS->AllocatePool(EfiBootServicesData, ATA_IDENTIFY_SIZE, &Identify);
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_INFO, "Allocate ata Indentify Data Error: %r.\n", Status));
        continue;
      }
      IdentifyGuard.Reset(Identify);
    }
    UINT8 *Identify = IdentifyGuard.As<UINT8>();
    ZeroMem(Identify, ATA_IDENTIFY_SIZE);
    // A failed Identify leaves the cleared buffer: empty texts, unknown codes.
    UINT32 IdentifySize = ATA_IDENTIFY_SIZE;
    DiskInfo->Identify(DiskInfo, Identify, &IdentifySize);
    FillSataEntry(Identify, Entry);

    // Counted only once recorded, so a disk that is dropped is not counted.
    Table->EntryNumber++;
    Recorded = TRUE;
    CountControllerRecord(Record);
  }

  if (Recorded) {
    mSasHddInfoProtocol.OtherDiskTable = static_cast<DiskTable *>(TableGuard.Release());
  }
  return EFI_SUCCESS;
}
