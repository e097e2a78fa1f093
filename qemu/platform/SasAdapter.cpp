// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SAS RAID adapter model: disks from fw_cfg behind a physical-mode
// pass-through and a DCMD pass-through on QEMU's megasas PCI function.
#include "SasAdapter.h"

#include "FwCfg.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/DevicePathLib.h"
#include "Library/PrintLib.h"
#include "Library/UefiLib.h"
#include "Protocol/DevicePath.h"
#include "Protocol/ExtScsiPassThru.h"
#include "Protocol/PciIo.h"
#include "Protocol/PlatformOem.h"
#include "QemuReport.h"

namespace {

constexpr UINT16 kLsiVendorId = 0x1000;
// Target 7 is the adapter's own ID, as on a SCSI bus; no disk uses it.
constexpr UINT32 kAdapterId = 7;
constexpr UINT32 kBlockSize = 512;
constexpr UINT32 kLastLba = 8388607;  // 4 GiB
constexpr UINT16 kRotationRate = 7200;
constexpr UINT8 kFormFactor25Inch = 3;
constexpr UINT32 kDcmdOpcode = 0x02020000;
constexpr UINTN kDcmdTargetOffset = 20;
constexpr UINTN kDcmdSlotOffset = 256 + 258;

SAS_MODEL_DISK mDisks[kSasMaxDisks];
UINTN mDiskCount = 0;

EFI_EXT_SCSI_PASS_THRU_MODE mMode = {kAdapterId, EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL, 0};
EFI_EXT_SCSI_PASS_THRU_PROTOCOL mPassThru;
DCMD_PASS_THRU_PROTOCOL mDcmd;

/**
  Finds a disk by its target ID.

  @param[in] Target  The 16-byte target ID; only byte 0 is used, the rest
                     must be zero.
  @param[in] Lun     The LUN; only 0 exists.

  @return The disk, or NULL.
**/
SAS_MODEL_DISK *FindDisk(IN CONST UINT8 *Target, IN UINT64 Lun) {
  if (Target == NULL || Lun != 0 || !IsZeroBuffer(Target + 1, TARGET_MAX_BYTES - 1)) {
    return NULL;
  }
  for (UINTN Index = 0; Index < mDiskCount; Index++) {
    if (mDisks[Index].Target == Target[0]) {
      return &mDisks[Index];
    }
  }
  return NULL;
}

/**
  Index of the disk after Target in list order; 0 for the all-0xFF start.

  @return The index, or mDiskCount at the end or for an unknown target.
**/
UINTN NextDiskIndex(IN CONST UINT8 *Target) {
  UINT8 Start[TARGET_MAX_BYTES];
  SetMem(Start, sizeof(Start), 0xFF);
  if (CompareMem(Target, Start, sizeof(Start)) == 0) {
    return 0;
  }
  for (UINTN Index = 0; Index < mDiskCount; Index++) {
    if (FindDisk(Target, 0) == &mDisks[Index]) {
      return Index + 1;
    }
  }
  return mDiskCount;
}

/**
  Stores Value big-endian in Bytes bytes at At.
**/
VOID PutBe(UINT8 *At, UINT64 Value, UINTN Bytes) {
  for (UINTN Index = 0; Index < Bytes; Index++) {
    At[Index] = (UINT8)(Value >> (8 * (Bytes - 1 - Index)));
  }
}

/**
  Builds a disk's answer to one CDB.

  @retval EFI_SUCCESS      Answer holds *Length bytes.
  @retval EFI_UNSUPPORTED  A command the model does not know.
**/
EFI_STATUS Answer(IN CONST SAS_MODEL_DISK *Disk, IN CONST UINT8 *Cdb, IN UINT8 CdbLength, OUT UINT8 *Answer,
                  OUT UINT32 *Length) {
  ZeroMem(Answer, 96);
  if (CdbLength >= 6 && Cdb[0] == 0x12 && (Cdb[1] & 1) == 0) {
    // Standard INQUIRY; the serial in the first 20 vendor-specific bytes, as
    // these adapters' disks report it.
    Answer[2] = 6;
    Answer[3] = 2;
    Answer[4] = 96 - 5;
    CopyMem(Answer + 8, "QEMUSAS ", 8);
    CopyMem(Answer + 16, "VIRTUAL-SAS-HDD ", 16);
    CopyMem(Answer + 32, "1.00", 4);
    CopyMem(Answer + 36, Disk->Serial, AsciiStrnLenS(Disk->Serial, kSasSerialSize));
    *Length = 96;
    return EFI_SUCCESS;
  }
  if (CdbLength >= 6 && Cdb[0] == 0x12) {
    Answer[1] = Cdb[2];
    switch (Cdb[2]) {
      case 0x00:
        Answer[3] = 3;
        Answer[4] = 0x00;
        Answer[5] = 0x80;
        Answer[6] = 0xB1;
        *Length = 7;
        return EFI_SUCCESS;
      case 0x80:
        Answer[3] = (UINT8)AsciiStrnLenS(Disk->Serial, kSasSerialSize);
        CopyMem(Answer + 4, Disk->Serial, Answer[3]);
        *Length = 4u + Answer[3];
        return EFI_SUCCESS;
      case 0xB1:
        Answer[3] = 0x3C;
        PutBe(Answer + 4, kRotationRate, 2);
        Answer[7] = kFormFactor25Inch;
        *Length = 64;
        return EFI_SUCCESS;
      default:
        return EFI_UNSUPPORTED;
    }
  }
  if (CdbLength >= 10 && Cdb[0] == 0x25) {
    PutBe(Answer, kLastLba, 4);
    PutBe(Answer + 4, kBlockSize, 4);
    *Length = 8;
    return EFI_SUCCESS;
  }
  if (CdbLength >= 16 && Cdb[0] == 0x9E && (Cdb[1] & 0x1F) == 0x10) {
    PutBe(Answer, kLastLba, 8);
    PutBe(Answer + 8, kBlockSize, 4);
    *Length = 32;
    return EFI_SUCCESS;
  }
  if (CdbLength >= 6 && Cdb[0] == 0x00) {  // TEST UNIT READY
    *Length = 0;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

/**
  PassThru: answers one read command of a disk, blocking.

  @retval EFI_SUCCESS            The answer is in InDataBuffer, cut to
                                 InTransferLength, which is updated.
  @retval EFI_INVALID_PARAMETER  No such target or LUN, no packet or CDB, or
                                 data without a buffer.
  @retval EFI_UNSUPPORTED        A write, or a command the model does not know.
**/
EFI_STATUS EFIAPI SasPassThru(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, IN UINT8 *Target, IN UINT64 Lun,
                              IN OUT EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet, IN EFI_EVENT Event) {
  (VOID) This;
  (VOID) Event;
  const SAS_MODEL_DISK *Disk = FindDisk(Target, Lun);
  if (Disk == NULL || Packet == NULL || Packet->Cdb == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Packet->DataDirection != EFI_EXT_SCSI_DATA_DIRECTION_READ) {
    return EFI_UNSUPPORTED;
  }
  UINT8 Data[96];
  UINT32 Length = 0;
  EFI_STATUS Status = Answer(Disk, (CONST UINT8 *)Packet->Cdb, Packet->CdbLength, Data, &Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Length > Packet->InTransferLength) {
    Length = Packet->InTransferLength;
  }
  if (Length > 0) {
    if (Packet->InDataBuffer == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    CopyMem(Packet->InDataBuffer, Data, Length);
  }
  Packet->InTransferLength = Length;
  Packet->OutTransferLength = 0;
  Packet->HostAdapterStatus = 0;
  Packet->TargetStatus = 0;
  Packet->SenseDataLength = 0;
  return EFI_SUCCESS;
}

/**
  GetNextTargetLun: the disks in list order, LUN 0 each; all-0xFF starts.

  @retval EFI_SUCCESS            *Target and *Lun name the next disk.
  @retval EFI_NOT_FOUND          No more disks (or an unknown target).
  @retval EFI_INVALID_PARAMETER  A missing argument.
**/
EFI_STATUS EFIAPI SasGetNextTargetLun(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, IN OUT UINT8 **Target,
                                      IN OUT UINT64 *Lun) {
  (VOID) This;
  if (Target == NULL || *Target == NULL || Lun == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Next = NextDiskIndex(*Target);
  if (Next >= mDiskCount) {
    return EFI_NOT_FOUND;
  }
  ZeroMem(*Target, TARGET_MAX_BYTES);
  (*Target)[0] = mDisks[Next].Target;
  *Lun = 0;
  return EFI_SUCCESS;
}

/**
  GetNextTarget: as GetNextTargetLun, without the LUN.
**/
EFI_STATUS EFIAPI SasGetNextTarget(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, IN OUT UINT8 **Target) {
  UINT64 Lun = 0;
  return SasGetNextTargetLun(This, Target, &Lun);
}

/**
  BuildDevicePath: a SCSI node (Pun = target, Lun) in pool memory, which the
  caller frees.

  @retval EFI_SUCCESS            *DevicePath is the node.
  @retval EFI_NOT_FOUND          No such disk.
  @retval EFI_INVALID_PARAMETER  No output.
  @retval EFI_OUT_OF_RESOURCES   No pool.
**/
EFI_STATUS EFIAPI SasBuildDevicePath(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, IN UINT8 *Target, IN UINT64 Lun,
                                     OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  (VOID) This;
  if (DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindDisk(Target, Lun) == NULL) {
    return EFI_NOT_FOUND;
  }
  SCSI_DEVICE_PATH *Node = (SCSI_DEVICE_PATH *)AllocateZeroPool(sizeof(SCSI_DEVICE_PATH));
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Header.Type = MESSAGING_DEVICE_PATH;
  Node->Header.SubType = MSG_SCSI_DP;
  SetDevicePathNodeLength(&Node->Header, sizeof(*Node));
  Node->Pun = Target[0];
  Node->Lun = (UINT16)Lun;
  *DevicePath = &Node->Header;
  return EFI_SUCCESS;
}

/**
  GetTargetLun: the target and LUN of a SCSI node.

  @retval EFI_SUCCESS            Found.
  @retval EFI_UNSUPPORTED        Not a SCSI node.
  @retval EFI_NOT_FOUND          No such disk.
  @retval EFI_INVALID_PARAMETER  A missing argument.
**/
EFI_STATUS EFIAPI SasGetTargetLun(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, IN EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                  OUT UINT8 **Target, OUT UINT64 *Lun) {
  (VOID) This;
  if (DevicePath == NULL || Target == NULL || *Target == NULL || Lun == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (DevicePathType(DevicePath) != MESSAGING_DEVICE_PATH || DevicePathSubType(DevicePath) != MSG_SCSI_DP ||
      DevicePathNodeLength(DevicePath) != sizeof(SCSI_DEVICE_PATH)) {
    return EFI_UNSUPPORTED;
  }
  const SCSI_DEVICE_PATH *Node = (const SCSI_DEVICE_PATH *)DevicePath;
  ZeroMem(*Target, TARGET_MAX_BYTES);
  (*Target)[0] = (UINT8)Node->Pun;
  *Lun = Node->Lun;
  return FindDisk(*Target, *Lun) != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
}

/**
  ResetChannel: nothing to reset in the model.
**/
EFI_STATUS EFIAPI SasResetChannel(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This) {
  (VOID) This;
  return EFI_SUCCESS;
}

/**
  ResetTargetLun: succeeds for a disk that exists.
**/
EFI_STATUS EFIAPI SasResetTargetLun(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, IN UINT8 *Target, IN UINT64 Lun) {
  (VOID) This;
  return FindDisk(Target, Lun) != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
}

/**
  The controller's direct command: answers a disk's slot at reply byte 258.

  @retval EFI_SUCCESS            The slot is in the reply.
  @retval EFI_INVALID_PARAMETER  No packet.
  @retval EFI_UNSUPPORTED        Another opcode.
  @retval EFI_NOT_FOUND          No disk at that target.
**/
EFI_STATUS EFIAPI DcmdPassThru(IN DCMD_PASS_THRU_PROTOCOL *This, IN OUT VOID *Packet, IN VOID *Reserved) {
  (VOID) This;
  (VOID) Reserved;
  if (Packet == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Block = (UINT8 *)Packet;
  UINT32 Opcode = 0;
  CopyMem(&Opcode, Block, sizeof(Opcode));
  EFI_STATUS Status = EFI_UNSUPPORTED;
  UINT8 Slot = 0;
  if (Opcode == kDcmdOpcode) {
    UINT8 Target[TARGET_MAX_BYTES] = {Block[kDcmdTargetOffset]};
    const SAS_MODEL_DISK *Disk = FindDisk(Target, 0);
    Status = EFI_NOT_FOUND;
    if (Disk != NULL) {
      Slot = Disk->Slot;
      Block[kDcmdSlotOffset] = Slot;
      Status = EFI_SUCCESS;
    }
  }
  DEBUG((DEBUG_INFO, kPlatformDcmdFormat, (INT32)Block[kDcmdTargetOffset], (INT32)Slot, Status));
  return Status;
}

/**
  Finds the first PCI function with the LSI vendor ID.

  @param[out] Handle  Its handle.

  @retval EFI_SUCCESS    Found.
  @retval EFI_NOT_FOUND  None.
**/
EFI_STATUS FindLsiFunction(OUT EFI_HANDLE *Handle) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  PoolGuard Buffer(Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    UINT32 Id = 0;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) &&
        !EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 1, &Id)) && (Id & 0xFFFF) == kLsiVendorId) {
      *Handle = Handles[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

/**
  Parses one decimal number up to a separator.

  @return TRUE when at least one digit was read and the value fits in a byte.
**/
BOOLEAN ParseByte(IN CONST CHAR8 *Text, IN UINTN Size, IN OUT UINTN *At, OUT UINT8 *Value) {
  UINT32 Number = 0;
  UINTN Digits = 0;
  while (*At < Size && Text[*At] >= '0' && Text[*At] <= '9') {
    Number = Number * 10 + (UINT32)(Text[*At] - '0');
    if (Number > 255) {
      return FALSE;
    }
    (*At)++;
    Digits++;
  }
  *Value = (UINT8)Number;
  return Digits > 0;
}

}  // namespace

EFI_STATUS ParseSasDiskList(IN CONST CHAR8 *Text, IN UINTN Size, OUT SAS_MODEL_DISK *Disks, OUT UINTN *Count) {
  *Count = 0;
  UINTN At = 0;
  while (At < Size && Text[At] != '\0' && Text[At] != '\n') {
    if (*Count == kSasMaxDisks) {
      return EFI_INVALID_PARAMETER;
    }
    SAS_MODEL_DISK *Disk = &Disks[*Count];
    ZeroMem(Disk, sizeof(*Disk));
    if (!ParseByte(Text, Size, &At, &Disk->Target) || At >= Size || Text[At++] != ':' ||
        !ParseByte(Text, Size, &At, &Disk->Slot) || At >= Size || Text[At++] != ':') {
      return EFI_INVALID_PARAMETER;
    }
    UINTN Length = 0;
    while (At < Size && Text[At] != ';' && Text[At] != '\0' && Text[At] != '\n') {
      if (Length == kSasSerialSize) {
        return EFI_INVALID_PARAMETER;
      }
      Disk->Serial[Length++] = Text[At++];
    }
    for (UINTN Earlier = 0; Earlier < *Count; Earlier++) {
      if (Disks[Earlier].Target == Disk->Target) {
        return EFI_INVALID_PARAMETER;
      }
    }
    (*Count)++;
    if (At < Size && Text[At] == ';') {
      At++;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS InstallSasAdapter(VOID) {
  CHAR8 Text[512];
  UINTN Size = sizeof(Text);
  EFI_STATUS Status = ReadFwCfgFile(SAS_DISKS_FW_CFG_NAME, (UINT8 *)Text, &Size);
  if (EFI_ERROR(Status)) {
    return Status == EFI_BUFFER_TOO_SMALL ? EFI_INVALID_PARAMETER : Status;
  }
  Status = ParseSasDiskList(Text, Size, mDisks, &mDiskCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < mDiskCount; Index++) {
    DEBUG((DEBUG_INFO, kPlatformSasDiskFormat, (INT32)mDisks[Index].Target, (INT32)mDisks[Index].Slot,
           mDisks[Index].Serial));
  }
  EFI_HANDLE Controller = NULL;
  Status = FindLsiFunction(&Controller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mPassThru.Mode = &mMode;
  mPassThru.PassThru = SasPassThru;
  mPassThru.GetNextTargetLun = SasGetNextTargetLun;
  mPassThru.BuildDevicePath = SasBuildDevicePath;
  mPassThru.GetTargetLun = SasGetTargetLun;
  mPassThru.ResetChannel = SasResetChannel;
  mPassThru.ResetTargetLun = SasResetTargetLun;
  mPassThru.GetNextTarget = SasGetNextTarget;
  mDcmd.PassThru = DcmdPassThru;
  return gBS->InstallMultipleProtocolInterfaces(&Controller, &gEfiExtScsiPassThruProtocolGuid, &mPassThru,
                                                &gDcmdPassThruProtocolGuid, &mDcmd, NULL);
}
