// SPDX-License-Identifier: BSD-2-Clause-Patent
// The GPT metric: the device search over the Block IO handles and the
// measurement of one device's partition table.
#include "measure/GptMeasure.h"

#include "Library/BaseMemoryLib.h"
#include "Library/ByteStream.h"
#include "Library/DebugLib.h"
#include "Library/DevicePathLib.h"
#include "Library/UefiLib.h"
#include "Protocol/BlockIo.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DiskIo.h"
#include "measure/GptCrc32.h"
#include "measure/OemHashData.h"

UINT64 mGptMeasureCount = 0;
BOOLEAN mGptMeasured = FALSE;

// Devices behind these USB ports and interfaces are never measured.
constexpr UINT8 mSkippedUsbPorts[] = {11, 15};
constexpr UINT8 mSkippedUsbInterfaces[] = {0, 1};

// The header fields come from the disk. A header is measured only when it is
// intact: a size from 92 bytes to one block and a CRC that matches, checked
// before any field sizes a read, and an entry array whose CRC matches the
// header's. A partition driver or an OS that finds a primary table damaged
// uses the backup instead, so measuring such a primary would measure a table
// other than the one in effect; it is refused like any other unusable table.
// An entry array must also be one a real table can have before it sizes an
// allocation or a read: entries of at least 128 bytes in multiples of 8, an
// array of at most 16 MiB (131072 entries of 128 bytes, far above any
// partitioning tool's table, and well inside 32 bits) that lies within the
// device. Every well-formed GPT passes these checks unchanged.
constexpr UINT32 GPT_MIN_HEADER_SIZE = sizeof(EFI_PARTITION_TABLE_HEADER);
constexpr UINT32 GPT_MIN_ENTRY_SIZE = 128;
constexpr UINT32 GPT_ENTRY_SIZE_ALIGNMENT = 8;
constexpr UINT64 GPT_MAX_ENTRY_ARRAY_SIZE = 16ULL * 1024 * 1024;

/**
  Tells whether a constant table holds a value.

  @param[in] Table  The table.
  @param[in] Value  The value looked for.

  @retval TRUE   Value is in Table.
  @retval FALSE  It is not.
**/
template <typename T, UINTN N> STATIC BOOLEAN TableHolds(CONST T (&Table)[N], T Value) {
  for (T Entry : Table) {
    if (Entry == Value) {
      return TRUE;
    }
  }
  return FALSE;
}

/**
  Walks a device path once: whether it runs through a skipped USB port, and
  where its first ACPI node is.

  @param[in]  DevicePath  The handle's device path.
  @param[out] SkipUsb     TRUE when a USB node has a skipped port and interface.
  @param[out] AcpiNode    The first ACPI (type 2, sub-type 1) node, or NULL.

  @retval TRUE   The walk reached the end node.
  @retval FALSE  A node is shorter than its own header (or a USB node than
                 its fields): the path is malformed and must not be walked on.
**/
STATIC BOOLEAN ScanDevicePath(IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, OUT BOOLEAN *SkipUsb,
                              OUT CONST EFI_DEVICE_PATH_PROTOCOL **AcpiNode) {
  *SkipUsb = FALSE;
  *AcpiNode = NULL;
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;; Node = NextDevicePathNode(Node)) {
    // Checked before the end test: the node helpers take a node that cannot
    // be stepped over for an end, which would hand LocateDevicePath a path
    // that ends in garbage.
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    if (IsDevicePathEnd(Node)) {
      return TRUE;
    }
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_USB_DP) {
      if (Length < sizeof(USB_DEVICE_PATH)) {
        return FALSE;
      }
      // Read in place: the node holds only bytes, and it is long enough.
      CONST USB_DEVICE_PATH *Usb = reinterpret_cast<CONST USB_DEVICE_PATH *>(Node);
      if (TableHolds(mSkippedUsbPorts, Usb->ParentPortNumber) &&
          TableHolds(mSkippedUsbInterfaces, Usb->InterfaceNumber)) {
        *SkipUsb = TRUE;
      }
    }
    if (*AcpiNode == NULL && DevicePathType(Node) == ACPI_DEVICE_PATH && DevicePathSubType(Node) == ACPI_DP) {
      *AcpiNode = Node;
    }
  }
}

EFI_STATUS MeasureGptTable(OUT UINT8 *Digest) {
  DEBUG((DEBUG_INFO, "MeasureGptTable\n"));

  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolGuard HandleBuffer(Handles);

  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
    Status = gBS->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
    if (EFI_ERROR(Status) || DevicePath == NULL) {
      continue;
    }
    BOOLEAN SkipUsb = FALSE;
    CONST EFI_DEVICE_PATH_PROTOCOL *AcpiNode = NULL;
    if (!ScanDevicePath(DevicePath, &SkipUsb, &AcpiNode) || SkipUsb || AcpiNode == NULL) {
      continue;
    }
    // LocateDevicePath advances its path argument: hand it a copy of the pointer.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(AcpiNode);
    EFI_HANDLE Device = NULL;
    Status = gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Device);
    if (EFI_ERROR(Status)) {
      continue;
    }
    Status = MeasureDeviceGpt(Device, Digest);
    if (!EFI_ERROR(Status)) {
      mGptMeasured = TRUE;
    }
    if (mGptMeasured) {
      break;
    }
  }
  return Status;
}

/**
  Allocates Size bytes of pool into Buffer and reads Size bytes at byte
  Offset of the device into it.

  @param[in]     DiskIo   The device's Disk IO.
  @param[in]     MediaId  The medium's id from the Block IO media record.
  @param[in]     Offset   Byte offset of the read.
  @param[in]     Size     Bytes to allocate and read.
  @param[in,out] Buffer   Takes the new block (NULL when none was had); it
                          frees any block it held before.

  @retval EFI_SUCCESS           Read.
  @retval EFI_OUT_OF_RESOURCES  No pool; nothing was read.
  @retval EFI_DEVICE_ERROR      ReadDisk failed, whatever its status.
**/
STATIC EFI_STATUS ReadIntoPool(IN EFI_DISK_IO_PROTOCOL *DiskIo, IN UINT32 MediaId, IN UINT64 Offset, IN UINTN Size,
                               IN OUT PoolGuard *Buffer) {
  Buffer->Reset(AllocatePool(Size));
  if (Buffer->Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(DiskIo->ReadDisk(DiskIo, MediaId, Offset, Size, Buffer->Get()))) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

/**
  Whether a header block holds an intact header: HeaderSize from 92 bytes to
  one block, and the CRC32 of those HeaderSize bytes, taken with the CRC
  field as zero, equal to the stored one.

  @param[in,out] Block      The header block, BlockSize bytes. Its CRC field
                            is zeroed for the computation: the caller has
                            taken its copy of the header already.
  @param[in]     BlockSize  Bytes in the block.
  @param[in]     Header     The caller's copy of the block's first bytes.

  @retval TRUE   Intact.
  @retval FALSE  Size out of range or CRC mismatch.
**/
STATIC BOOLEAN GptHeaderIntact(IN OUT UINT8 *Block, IN UINT32 BlockSize,
                               IN CONST EFI_PARTITION_TABLE_HEADER &Header) {
  if (Header.HeaderSize < GPT_MIN_HEADER_SIZE || Header.HeaderSize > BlockSize) {
    return FALSE;
  }
  ZeroMem(Block + GPT_HEADER_CRC_OFFSET, sizeof(Header.HeaderCRC32));
  UINT32 Crc = 0;
  GptCrc32(Block, Header.HeaderSize, &Crc);
  return Crc == Header.HeaderCRC32;
}

/**
  Whether a header's entry array can be sized and read: see the bounds above.

  @param[in]  Header     The header's first 92 bytes.
  @param[in]  Media      The device's media record.
  @param[out] ArraySize  The entry array's size in bytes when valid.

  @retval TRUE   The array is valid; *ArraySize set.
  @retval FALSE  It is not.
**/
STATIC BOOLEAN GptEntryArrayValid(IN CONST EFI_PARTITION_TABLE_HEADER &Header, IN CONST EFI_BLOCK_IO_MEDIA &Media,
                                  OUT UINTN *ArraySize) {
  CONST UINT32 EntrySize = Header.SizeOfPartitionEntry;
  if (EntrySize < GPT_MIN_ENTRY_SIZE || EntrySize % GPT_ENTRY_SIZE_ALIGNMENT != 0) {
    return FALSE;
  }
  CONST UINT64 Bytes = (UINT64)Header.NumberOfPartitionEntries * EntrySize;
  if (Bytes > GPT_MAX_ENTRY_ARRAY_SIZE) {
    return FALSE;
  }
  CONST UINT64 Lba = Header.PartitionEntryLBA;
  CONST UINT64 Blocks = (Bytes + Media.BlockSize - 1) / Media.BlockSize;
  if (Lba > Media.LastBlock || (Blocks != 0 && Blocks - 1 > Media.LastBlock - Lba) ||
      Lba > ~0ULL / Media.BlockSize) {
    return FALSE;
  }
  *ArraySize = (UINTN)Bytes;
  return TRUE;
}

EFI_STATUS MeasureDeviceGpt(IN EFI_HANDLE DeviceHandle, OUT UINT8 *Digest) {
  if (mGptMeasureCount != 0) {
    return EFI_SUCCESS;
  }

  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  EFI_DISK_IO_PROTOCOL *DiskIo = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(DeviceHandle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
      EFI_ERROR(gBS->HandleProtocol(DeviceHandle, &gEfiDiskIoProtocolGuid, (VOID **)&DiskIo)) || BlockIo == NULL ||
      DiskIo == NULL) {
    return EFI_UNSUPPORTED;
  }
  // Block 0 and the header are read one block at a time and parsed as an
  // MBR: a block smaller than that cannot hold one.
  CONST UINT32 BlockSize = BlockIo->Media->BlockSize;
  CONST UINT32 MediaId = BlockIo->Media->MediaId;
  if (BlockSize < sizeof(MASTER_BOOT_RECORD)) {
    return EFI_UNSUPPORTED;
  }

  PoolGuard MbrBlock;
  EFI_STATUS Status = ReadIntoPool(DiskIo, MediaId, 0, BlockSize, &MbrBlock);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Read in place: the record is byte-aligned and holds only bytes, and the
  // block is at least its size.
  CONST MASTER_BOOT_RECORD *Mbr = MbrBlock.As<CONST MASTER_BOOT_RECORD>();
  CONST MBR_PARTITION_RECORD *Protective = NULL;
  for (CONST MBR_PARTITION_RECORD &Record : Mbr->Partition) {
    if (Record.OSIndicator == PMBR_GPT_PARTITION) {
      Protective = &Record;
      break;
    }
  }
  if (Protective == NULL) {
    return EFI_NOT_FOUND;
  }
  CONST UINT32 HeaderLba = ReadUnaligned32(Protective->StartingLBA);
  if (HeaderLba == 0) {
    return EFI_NOT_FOUND;
  }

  PoolGuard HeaderBlock;
  Status = ReadIntoPool(DiskIo, MediaId, (UINT64)HeaderLba * BlockSize, BlockSize, &HeaderBlock);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_DEVICE_ERROR) {
      DEBUG((DEBUG_ERROR, "Failed to Read Partition Table Header!\n"));
    }
    return Status;
  }
  EFI_PARTITION_TABLE_HEADER Header;
  CopyMem(&Header, HeaderBlock.Get(), sizeof(Header));
  if (Header.Signature != EFI_PTAB_HEADER_ID) {
    return EFI_NOT_FOUND;
  }
  if (!GptHeaderIntact(HeaderBlock.As<UINT8>(), BlockSize, Header)) {
    return EFI_VOLUME_CORRUPTED;
  }

  UINTN ArraySize = 0;
  if (!GptEntryArrayValid(Header, *BlockIo->Media, &ArraySize)) {
    return EFI_VOLUME_CORRUPTED;
  }
  PoolGuard EntryArray;
  if (ArraySize != 0) {
    Status = ReadIntoPool(DiskIo, MediaId, Header.PartitionEntryLBA * BlockSize, ArraySize, &EntryArray);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  UINT32 ArrayCrc = 0;
  GptCrc32(EntryArray.Get(), ArraySize, &ArrayCrc);
  if (ArrayCrc != Header.PartitionEntryArrayCRC32) {
    return EFI_VOLUME_CORRUPTED;
  }

  // The entries in use are packed to the front of the array, in table order:
  // once its CRC has matched, the array as read is not needed again.
  UINT8 *Entries = EntryArray.As<UINT8>();
  CONST UINTN EntrySize = Header.SizeOfPartitionEntry;
  UINTN InUse = 0;
  for (UINTN Index = 0; Index < Header.NumberOfPartitionEntries; Index++) {
    CONST UINT8 *Entry = Entries + Index * EntrySize;
    if (!IsZeroBuffer(Entry, GPT_ENTRY_TYPE_GUID_SIZE)) {
      CopyMem(Entries + InUse * EntrySize, Entry, EntrySize);
      InUse++;
    }
  }

  CONST UINTN InUseSize = InUse * EntrySize;
  CONST UINTN MeasureSize = sizeof(GPT_MEASURE_DATA_HEAD) + InUseSize;
  PoolGuard MeasureData(AllocatePool(MeasureSize));
  if (MeasureData.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  GPT_MEASURE_DATA_HEAD *Head = MeasureData.As<GPT_MEASURE_DATA_HEAD>();
  Head->EfiPartitionHeader = Header;
  Head->NumberOfPartitions = InUse;
  // The packed entries follow the head.
  CopyMem(Head + 1, Entries, InUseSize);

  if (InUse > 0) {
    OemHashData(MeasureData.Get(), MeasureSize, Digest);
    mGptMeasureCount++;
    DEBUG((DEBUG_INFO, " OEM GPT measurement successfull\n"));
  }
  return EFI_SUCCESS;
}
