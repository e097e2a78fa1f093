// Corvane's disk inventory: which serial number sits in which slot of which
// controller, built from Dravik's SCSI disk table and the RAID controller's
// slot answers.
#pragma once
#include "Uefi/UefiBaseType.h"

constexpr UINTN DISK_SLOT_TABLE_RECORDS = 30;
constexpr UINTN DISK_SLOT_SERIAL_LENGTH = 20;
// Bytes 0 to 5 of a record: 'c', controller, 's', slot, 0, 0.
constexpr UINTN SLOT_KEY_SIZE = 6;
constexpr UINT8 SLOT_KEY_CONTROLLER_MARK = 'c';  // byte 0 of a record in use
constexpr UINT8 SLOT_KEY_SLOT_MARK = 's';

#pragma pack(push, 1)
struct DiskSlotRecord {
  UINT8 ControllerMark;  // SLOT_KEY_CONTROLLER_MARK when the record is in use
  UINT8 ControllerNumber;
  UINT8 SlotMark;
  UINT8 SlotNumber;
  UINT8 Reserved[2];
  CHAR8 SerialNumber[DISK_SLOT_SERIAL_LENGTH];  // zero bytes after a shorter serial
  UINT8 Terminator;                             // always 0
};
#pragma pack(pop)
CHECK_SIZE(DiskSlotRecord, 27);
CHECK_OFFSET(DiskSlotRecord, ControllerMark, 0);
CHECK_OFFSET(DiskSlotRecord, ControllerNumber, 1);
CHECK_OFFSET(DiskSlotRecord, SlotMark, 2);
CHECK_OFFSET(DiskSlotRecord, SlotNumber, 3);
CHECK_OFFSET(DiskSlotRecord, Reserved, 4);
CHECK_OFFSET(DiskSlotRecord, SerialNumber, 6);
CHECK_OFFSET(DiskSlotRecord, Terminator, 26);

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
