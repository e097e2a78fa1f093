// SPDX-License-Identifier: BSD-2-Clause-Patent
// The GPT metric: the partition-table header and the entries in use of the
// first GPT disk found, hashed in the UEFI_GPT_DATA layout.
#pragma once
#include "Uefi/UefiBaseType.h"

#pragma pack(push, 1)
// Block 0 of a disk: the four primary partition records of the MBR.
struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT8 StartingLBA[4];
  UINT8 SizeInLBA[4];
};
CHECK_SIZE(MBR_PARTITION_RECORD, 16);
CHECK_OFFSET(MBR_PARTITION_RECORD, OSIndicator, 4);
CHECK_OFFSET(MBR_PARTITION_RECORD, StartingLBA, 8);

struct MASTER_BOOT_RECORD {
  UINT8 BootStrapCode[440];
  UINT8 UniqueMbrSignature[4];
  UINT8 Unknown[2];
  MBR_PARTITION_RECORD Partition[4];
  UINT16 Signature;
};
CHECK_SIZE(MASTER_BOOT_RECORD, 512);
CHECK_OFFSET(MASTER_BOOT_RECORD, Partition, 0x1BE);

// The first 92 bytes of the GPT header block, "EFI PART" through the
// entry-array CRC.
struct EFI_PARTITION_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 HeaderCRC32;
  UINT32 Reserved;
  UINT64 MyLBA;
  UINT64 AlternateLBA;
  UINT64 FirstUsableLBA;
  UINT64 LastUsableLBA;
  EFI_GUID DiskGUID;
  UINT64 PartitionEntryLBA;
  UINT32 NumberOfPartitionEntries;
  UINT32 SizeOfPartitionEntry;
  UINT32 PartitionEntryArrayCRC32;
};
CHECK_SIZE(EFI_PARTITION_TABLE_HEADER, 92);
CHECK_OFFSET(EFI_PARTITION_TABLE_HEADER, HeaderSize, 12);
CHECK_OFFSET(EFI_PARTITION_TABLE_HEADER, HeaderCRC32, 16);
CHECK_OFFSET(EFI_PARTITION_TABLE_HEADER, PartitionEntryLBA, 72);
CHECK_OFFSET(EFI_PARTITION_TABLE_HEADER, NumberOfPartitionEntries, 80);
CHECK_OFFSET(EFI_PARTITION_TABLE_HEADER, SizeOfPartitionEntry, 84);

// GptMeasureData, the bytes hashed: this head, then the entries in use in
// table order, each SizeOfPartitionEntry bytes as stored on disk.
struct GPT_MEASURE_DATA_HEAD {
  EFI_PARTITION_TABLE_HEADER EfiPartitionHeader;
  UINT64 NumberOfPartitions;
};
CHECK_SIZE(GPT_MEASURE_DATA_HEAD, 100);
CHECK_OFFSET(GPT_MEASURE_DATA_HEAD, NumberOfPartitions, 92);
#pragma pack(pop)

constexpr UINT8 PMBR_GPT_PARTITION = 0xEE;
// Where HeaderCRC32 sits in the header block; it counts as zero in its own CRC.
constexpr UINTN GPT_HEADER_CRC_OFFSET = 16;
constexpr UINT64 EFI_PTAB_HEADER_ID = 0x5452415020494645ULL;  // "EFI PART"
// The first 16 bytes of an entry, the partition type GUID, are zero when the
// entry is not in use.
constexpr UINTN GPT_ENTRY_TYPE_GUID_SIZE = 16;

// Number of GPT digests written during this load; at most one.
extern UINT64 mGptMeasureCount;
// Set when a device measurement succeeded; it ends the device search.
extern BOOLEAN mGptMeasured;

/**
  Searches the Block IO handles for the first disk with a GPT behind a
  protective MBR, skipping devices behind USB ports 11 and 15, and measures it.

  @param[out] Digest  32 bytes; written only when a GPT with entries in use
                      was measured.

  @retval EFI_SUCCESS  A device was measured, or the search ran to its end and
                       the last step performed succeeded.
  @retval other        The failed handle search (LocateHandleBuffer), or the
                       status of the last device measurement tried.
**/
EFI_STATUS MeasureGptTable(OUT UINT8 *Digest);

/**
  Measures the GPT of one device: the header and the entries in use.

  @param[in]  DeviceHandle  A handle with Block IO and Disk IO.
  @param[out] Digest        32 bytes; written when the GPT has entries in use.

  @retval EFI_SUCCESS           Measured, the GPT had no entry in use, or a GPT
                                was already measured during this load.
  @retval EFI_UNSUPPORTED       No Block IO or Disk IO, or blocks too small to
                                hold an MBR.
  @retval EFI_OUT_OF_RESOURCES  A pool allocation failed.
  @retval EFI_DEVICE_ERROR      Block 0, the header or the entry array could
                                not be read.
  @retval EFI_NOT_FOUND         No protective record, a StartingLBA of 0, or a
                                header without the "EFI PART" signature.
  @retval EFI_VOLUME_CORRUPTED  The table is not intact: HeaderSize outside 92
                                to BlockSize, a header or entry-array CRC32
                                that does not match, or an entry array that
                                cannot be one (entry size below 128 or not a
                                multiple of 8, array larger than the bound, or
                                outside the device).
**/
EFI_STATUS MeasureDeviceGpt(IN EFI_HANDLE DeviceHandle, OUT UINT8 *Digest);
