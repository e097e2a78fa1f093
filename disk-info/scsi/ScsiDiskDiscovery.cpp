// SPDX-License-Identifier: BSD-2-Clause-Patent
// SCSI discovery: adapters, their target/LUN pairs, and one entry per device.
#include "scsi/ScsiDiskDiscovery.h"

#include "DeviceCodes.h"
#include "HddInfoTables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteStream.h"
#include "Library/DebugLib.h"
#include "Library/DevicePathLib.h"
#include "Library/UefiLib.h"
#include "Protocol/BlockIo.h"
#include "Protocol/DevicePath.h"
#include "Protocol/ExtScsiPassThru.h"
#include "scsi/ScsiCommands.h"
#include "scsi/ScsiControllerIdentity.h"
#include "scsi/ScsiInquiryText.h"

namespace {

// What one pass of the step works with.
struct SCSI_WALK {
  DiskTable *Table;
  UINT8 Buffer[SCSI_COMMAND_BUFFER_SIZE];
  UINT32 ControllerNum;  // one-based number of the current walked adapter
  BOOLEAN Recorded;
};

// The current adapter.
struct SCSI_ADAPTER {
  EFI_HANDLE Handle;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // NULL when the handle has none
};

/**
  Tells whether the firmware already presents a target/LUN as a block device
  (on these adapters, a RAID logical drive): the handle at the end of the
  adapter's path plus the target's node carries Block IO.

  @param[in] Adapter  The adapter.
  @param[in] Target   16-byte target ID.
  @param[in] Lun      Logical unit.

  @retval TRUE   A handle on that path has Block IO.
  @retval FALSE  None, or the path could not be built.
**/
BOOLEAN IsBlockDevice(IN CONST SCSI_ADAPTER &Adapter, IN UINT8 *Target, IN UINT64 Lun) {
  EFI_DEVICE_PATH_PROTOCOL *Node = NULL;
  EFI_STATUS Status = Adapter.PassThru->BuildDevicePath(Adapter.PassThru, Target, Lun, &Node);
  DEBUG((DEBUG_INFO, "Build Device Path Status = %r\n", Status));
  if (EFI_ERROR(Status)) {
    Node = NULL;
  }
  // Both the node and the appended path are ours to release.
  PoolGuard NodeGuard(Node);
  PoolGuard PathGuard(AppendDevicePathNode(Adapter.DevicePath, Node));

  EFI_HANDLE DeviceHandle = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = PathGuard.As<EFI_DEVICE_PATH_PROTOCOL>();
  if (Remaining == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &DeviceHandle);
  }
  DEBUG((DEBUG_INFO, "LocateDevicePath for Device Handle, Status = %r\n", Status));
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  Status = gBS->HandleProtocol(DeviceHandle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo);
  DEBUG((DEBUG_INFO, "BlockIo %r\n", Status));
  return !EFI_ERROR(Status);
}

// The first 16 bytes of a page list as text: "XX " each, and "| " after the
// second and the fourth, then the NUL.
constexpr UINTN SUPPORT_LIST_BYTES = 16;
constexpr UINTN SUPPORT_LIST_TEXT_SIZE = SUPPORT_LIST_BYTES * 3 + 2 * 2 + 1;

/**
  Writes the first 16 bytes of a page list as the log shows them, in one
  message rather than as 16 arguments: upper-case hex.

  @param[in]  Bytes  At least 16 bytes.
  @param[out] Text   SUPPORT_LIST_TEXT_SIZE characters, NUL-terminated.
**/
VOID FormatSupportList(IN CONST UINT8 *Bytes, OUT CHAR8 *Text) {
  for (UINTN Index = 0; Index < SUPPORT_LIST_BYTES; Index++) {
    for (UINT32 Shift = 4;; Shift = 0) {
      UINT8 Digit = (Bytes[Index] >> Shift) & 0x0F;
      *Text++ = (CHAR8)(Digit < 10 ? '0' + Digit : 'A' + Digit - 10);
      if (Shift == 0) {
        break;
      }
    }
    *Text++ = ' ';
    if (Index == 1 || Index == 3) {
      *Text++ = '|';
      *Text++ = ' ';
    }
  }
  *Text = '\0';
}

/**
  Writes the accepted pair's Location into its slot and logs it.

  @param[in]     Walk    The step's state.
  @param[in]     Target  16-byte target ID.
  @param[in,out] Entry   The slot.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS WriteLocation(IN CONST SCSI_WALK &Walk, IN CONST UINT8 *Target, IN OUT DiskEntry *Entry) {
  Entry->Location = ((UINT64)(Walk.ControllerNum - 1) << 32) | Target[0];
  DEBUG((DEBUG_INFO, "ControllerNum=%d,Location=%lx\n", Walk.ControllerNum, Entry->Location));
  return EFI_SUCCESS;
}

/**
  Fills the slot for an adapter that answers as one of its own targets.

  @param[in,out] Walk     The step's state (command buffer, adapter number).
  @param[in]     Adapter  The adapter.
  @param[in]     Target   16-byte target ID, equal to the adapter's own ID.
  @param[in]     Lun      Logical unit.
  @param[in,out] Entry    The slot.

  @retval EFI_SUCCESS  The entry is complete, ready to commit.
  @retval other        The INQUIRY failed; nothing to record.
**/
EFI_STATUS FillAdapterEntry(IN OUT SCSI_WALK &Walk, IN CONST SCSI_ADAPTER &Adapter, IN UINT8 *Target, IN UINT64 Lun,
                            IN OUT DiskEntry *Entry) {
  WriteLocation(Walk, Target, Entry);
  EFI_STATUS Status = InquiryDeviceStdData(Adapter.PassThru, Target, Lun, Walk.Buffer);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Read Controller Inquiry data error.\n"));
    return Status;
  }
  // An adapter keeps only the first half of its vendor identification.
  CopyInquiryTexts(Walk.Buffer, 4, Entry);
  UINT64 Capacity = 0;
  if (!EFI_ERROR(ReadScsiCapacity(Adapter.PassThru, Target, Lun, Walk.Buffer, &Capacity))) {
    Entry->RawCapacity = Capacity;
    DEBUG((DEBUG_ERROR, "RawCapacity = %lldGb\n", Capacity));
  }
  Entry->AdapterFlag = ADAPTER_FLAG_ADAPTER;
  return EFI_SUCCESS;
}

/**
  Fills the slot for a device behind the adapter.

  @param[in,out] Walk     The step's state (command buffer, adapter number).
  @param[in]     Adapter  The adapter.
  @param[in]     Target   16-byte target ID.
  @param[in]     Lun      Logical unit.
  @param[in,out] Entry    The slot.

  @retval EFI_SUCCESS    The entry is complete, ready to commit.
  @retval EFI_NOT_FOUND  An enclosure-services device; not recorded.
  @retval other          The standard INQUIRY failed; nothing to record.
**/
EFI_STATUS FillDeviceEntry(IN OUT SCSI_WALK &Walk, IN CONST SCSI_ADAPTER &Adapter, IN UINT8 *Target, IN UINT64 Lun,
                           IN OUT DiskEntry *Entry) {
  WriteLocation(Walk, Target, Entry);
  EFI_STATUS Status = InquiryDeviceStdData(Adapter.PassThru, Target, Lun, Walk.Buffer);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "InquiryDeviceStdData %r\n", Status));
    return Status;
  }
  UINT8 DeviceType = Walk.Buffer[0] & 0x1F;
  UINT8 Qualifier = (UINT8)(Walk.Buffer[0] >> 5);
  DEBUG((DEBUG_INFO, "DeviceType = 0x%02X,Qualifier = 0x%02X,Versions = 0x%02X\n", DeviceType, Qualifier,
         Walk.Buffer[2]));
  if (DeviceType == SCSI_DEVICE_TYPE_ENCLOSURE) {
    return EFI_NOT_FOUND;
  }
  CopyInquiryTexts(Walk.Buffer, 8, Entry);

  CONST UINT8 *B = Walk.Buffer;
  InquiryVpdPage(Adapter.PassThru, Target, Lun, VPD_SUPPORTED_PAGES, Walk.Buffer);
  CHAR8 SupportList[SUPPORT_LIST_TEXT_SIZE];
  FormatSupportList(B, SupportList);
  DEBUG((DEBUG_INFO, "Support List: %a\r\n", SupportList));

  UINT64 Capacity = 0;
  if (!EFI_ERROR(ReadScsiCapacity(Adapter.PassThru, Target, Lun, Walk.Buffer, &Capacity))) {
    Entry->RawCapacity = Capacity;
    DEBUG((DEBUG_INFO, "RawCapacity = %lldGb\n", Capacity));
  }

  // Read whatever page 00h listed; a failed read leaves zeros, which map to
  // the "unknown" codes.
  Status = InquiryVpdPage(Adapter.PassThru, Target, Lun, VPD_BLOCK_DEVICE_CHARACTERISTICS, Walk.Buffer);
  UINT16 RotationRate = 0;
  UINT16 PageLength = 0;
  ByteReader Page(Walk.Buffer, SCSI_COMMAND_BUFFER_SIZE);
  Page.Seek(2).U16Be(&PageLength).U16Be(&RotationRate);
  UINT8 FormFactor = B[7] & 0x0F;
  DEBUG((DEBUG_INFO, "RotateRate: %d, Size: %X ReadStatus: %r\r\n", RotationRate, FormFactor, Status));
  DEBUG((DEBUG_INFO, "Block Dev Characteristics: Page Code: %X  Page Length: %X\r\n", B[1], PageLength));
  Entry->RotationCode = RotationCodeFromRate(RotationRate);
  UINT8 FormFactorCode = 0;
  if (!EFI_ERROR(FormFactorCodeFromNominal(FormFactor, &FormFactorCode))) {
    Entry->FormFactorCode = FormFactorCode;
  }
  Entry->AdapterFlag = 0;
  return EFI_SUCCESS;
}

/**
  Visits up to SCSI_PAIRS_PER_ADAPTER target/LUN pairs of one adapter,
  committing an entry for each device that answers.

  @param[in,out] Walk     The step's state.
  @param[in]     Adapter  The adapter, in physical mode.

  @retval EFI_SUCCESS           The adapter's list ended or its pairs were used up.
  @retval EFI_BUFFER_TOO_SMALL  The disk table is full; the step ends.
**/
EFI_STATUS WalkAdapter(IN OUT SCSI_WALK &Walk, IN CONST SCSI_ADAPTER &Adapter) {
  UINT8 TargetId[TARGET_MAX_BYTES];
  SetMem(TargetId, sizeof TargetId, 0xFF);
  UINT8 *Target = TargetId;
  UINT64 Lun = 0;

  for (UINTN Visited = 0; Visited < SCSI_PAIRS_PER_ADAPTER; Visited++) {
    // A full table records nothing more, so the walk stops rather than
    // writing past its 256 slots.
    if (Walk.Table->EntryNumber >= DISK_TABLE_ENTRIES) {
      return EFI_BUFFER_TOO_SMALL;
    }
    EFI_STATUS Status = Adapter.PassThru->GetNextTargetLun(Adapter.PassThru, &Target, &Lun);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Get Target Lun: 0x%X  TargetId: 0x%X Error! Status:%r\r\n", (UINT32)Lun, Target[0],
             Status));
      return EFI_SUCCESS;
    }
    DEBUG((DEBUG_INFO, "Get Target Lun: 0x%X  TargetId: 0x%X  ScsiDiskTable->EntryNumber:%d\n", (UINT32)Lun,
           Target[0], Walk.Table->EntryNumber));

    DiskEntry *Entry = &Walk.Table->Entries[Walk.Table->EntryNumber];
    if (ReadUnaligned32(Target) == Adapter.PassThru->Mode->AdapterId) {
      Status = FillAdapterEntry(Walk, Adapter, Target, Lun, Entry);
    } else if (IsBlockDevice(Adapter, Target, Lun)) {
      DEBUG((DEBUG_INFO, "Skipping the entry... It is a RAID Logical drive!\n"));
      continue;
    } else {
      Status = FillDeviceEntry(Walk, Adapter, Target, Lun, Entry);
    }
    if (EFI_ERROR(Status)) {
      continue;
    }

    Walk.Table->EntryNumber++;
    Walk.Recorded = TRUE;
    IdentifyScsiController(Adapter.Handle, Entry);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ScsiDiskDiscovery(OUT EFI_HANDLE **HandleBuffer) {
  *HandleBuffer = NULL;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiExtScsiPassThruProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Locate EfiExtScsiPassThruProtocol Error Status:%r\r\n", Status));
    return EFI_SUCCESS;
  }

  SCSI_WALK Walk;
  ZeroMem(&Walk, sizeof Walk);
  Status = gBS->AllocatePool(EfiBootServicesData, sizeof(DiskTable), (VOID **)&Walk.Table);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Allocate ScsiDiskTable Error Status:%r\r\n", Status));
    gBS->FreePool(Handles);
    return Status;
  }
  *HandleBuffer = Handles;
  ZeroMem(Walk.Table, sizeof(DiskTable));
  DEBUG((DEBUG_INFO, "Locate EfiExtScsiPassThruProtocol Success!\r\nTotal Handle %d\r\n", (UINT32)HandleCount));

  for (UINTN Index = 0; Index < HandleCount; Index++) {
    DEBUG((DEBUG_INFO, "Pass Thru Handle = %X\n", (UINT32)Index));
    SCSI_ADAPTER Adapter = {Handles[Index], NULL, NULL};
    Status = gBS->HandleProtocol(Adapter.Handle, &gEfiExtScsiPassThruProtocolGuid, (VOID **)&Adapter.PassThru);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_INFO, "Handle Protocol EfiExtScsiPassThruProtocol Error! Status:%r\r\n", Status));
      continue;
    }
    Status = gBS->HandleProtocol(Adapter.Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Adapter.DevicePath);
    if (EFI_ERROR(Status)) {
      Adapter.DevicePath = NULL;
    }
    DEBUG((DEBUG_INFO, "%r Adapter Id = %X, Mode->Attributes=%d\n", Status, Adapter.PassThru->Mode->AdapterId,
           Adapter.PassThru->Mode->Attributes));

    // Physical mode alone: logical-mode adapters present RAID volumes, which
    // the firmware already lists as block devices.
    if (Adapter.PassThru->Mode->Attributes != EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL) {
      continue;
    }
    Walk.ControllerNum++;
    DEBUG((DEBUG_INFO, "ControllerNum=%d\n", Walk.ControllerNum));
    if (WalkAdapter(Walk, Adapter) == EFI_BUFFER_TOO_SMALL) {
      break;
    }
  }

  if (Walk.Recorded) {
    mSasHddInfoProtocol.ScsiDiskTable = Walk.Table;
  } else {
    // An empty table is never published, so it goes back to the pool.
    gBS->FreePool(Walk.Table);
  }
  return EFI_SUCCESS;
}
