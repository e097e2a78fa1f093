// SPDX-License-Identifier: BSD-2-Clause-Patent
// Corvane's disk inventory: which serial number sits in which slot of which
// controller, built from Dravik's SCSI disk table and the RAID controller's
// slot answers.
#pragma once
#include "Corvane/NvRecords.h"
#include "Uefi/UefiBaseType.h"

// The direct-command request block for the RAID controller's PassThru.
#pragma pack(push, 1)
struct DCMD_PACKET {
  UINT32 Opcode;          // DCMD_OPCODE_SLOT_QUERY
  UINT16 Parameter;       // 0x02FF
  UINT16 Reserved6;
  UINT16 TimeoutSeconds;  // 60
  UINT16 Reserved10;
  UINT64 ReplyLength;     // bytes of Reply
  UINT8 Target;           // low byte of the disk's Location
  UINT8 Reserved21[235];
  UINT8 Reply[512];       // written by the controller
};
#pragma pack(pop)
CHECK_SIZE(DCMD_PACKET, 768);
CHECK_OFFSET(DCMD_PACKET, Parameter, 4);
CHECK_OFFSET(DCMD_PACKET, TimeoutSeconds, 8);
CHECK_OFFSET(DCMD_PACKET, ReplyLength, 12);
CHECK_OFFSET(DCMD_PACKET, Target, 20);
CHECK_OFFSET(DCMD_PACKET, Reply, 256);

constexpr UINT32 DCMD_OPCODE_SLOT_QUERY = 0x02020000;
constexpr UINT16 DCMD_PARAMETER = 0x02FF;
constexpr UINT16 DCMD_TIMEOUT_SECONDS = 60;
constexpr UINTN DCMD_REPLY_SLOT = 258;  // reply byte holding the slot number

// Sorted by slot after each collection; records 0 to DiskCount - 1 in use.
extern DiskSlotRecord mDiskSlotTable[DISK_SLOT_TABLE_RECORDS];

/**
  Builds the disk inventory from the disk-information protocol's SCSI table:
  asks the RAID controller's DCMD pass-through for each disk's slot (or takes
  the target number from Location when there is none, or the call fails),
  fills and sorts mDiskSlotTable by slot, and packs the records into a new
  pool buffer of 'c', controller, 's', slot, 0, 0 and the serial characters.

  @param[out] DiskInventory    Receives the pool buffer; the caller frees it.
  @param[out] DiskCount        Receives the number of disks (at most 30).
  @param[out] InventoryLength  Receives the packed length in bytes.

  @retval EFI_SUCCESS           Outputs written.
  @retval EFI_NOT_FOUND         The protocol has no SCSI disk table; no output written.
  @retval EFI_OUT_OF_RESOURCES  No pool for the inventory; no output written.
  @retval other                 The locate status (no output written), or the
                                failing status of the last disk's PassThru,
                                with all outputs complete.
**/
EFI_STATUS CollectDiskInventory(OUT UINT8 **DiskInventory, OUT UINT8 *DiskCount, OUT UINT32 *InventoryLength);
