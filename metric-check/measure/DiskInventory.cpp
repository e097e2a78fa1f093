// SPDX-License-Identifier: BSD-2-Clause-Patent
// CollectDiskInventory: the slot table and the packed inventory.
#include "measure/DiskInventory.h"

#include "HddInfoProtocol.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteStream.h"
#include "Library/DebugLib.h"
#include "Library/PrintLib.h"
#include "Library/UefiLib.h"
#include "Protocol/PlatformOem.h"

DiskSlotRecord mDiskSlotTable[DISK_SLOT_TABLE_RECORDS];

namespace {

// The largest count a table's EntryNumber is taken as.
constexpr UINT8 DISK_TABLE_COUNT_MAX = 255;

/**
  Finds the RAID controller's DCMD pass-through: the first handle that
  yields the protocol.

  @param[out] Dcmd  The protocol, or NULL when there is none.

  @retval EFI_SUCCESS    *Dcmd set.
  @retval EFI_NOT_FOUND  No handle yields it; slots come from Location.
**/
EFI_STATUS FindDcmdPassThru(OUT DCMD_PASS_THRU_PROTOCOL **Dcmd) {
  *Dcmd = NULL;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gDcmdPassThruProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    HandleCount = 0;
    Handles = NULL;
  }
  PoolGuard HandleGuard(Handles);
  DEBUG((DEBUG_INFO, "Locate EfiDcmdThruProtocol %r, HandleCount=%d\n", Status, (UINT32)HandleCount));

  for (UINTN Index = 0; Index < HandleCount; Index++) {
    DCMD_PASS_THRU_PROTOCOL *Found = NULL;
    Status = gBS->HandleProtocol(Handles[Index], &gDcmdPassThruProtocolGuid, (VOID **)&Found);
    DEBUG((DEBUG_INFO, "Handle DcmdPassThruProtocol %r\n", Status));
    if (!EFI_ERROR(Status)) {
      *Dcmd = Found;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

/**
  Asks the controller for a disk's slot number.

  @param[in]     Dcmd    The pass-through.
  @param[in,out] Packet  The request block; the reply area keeps what the
                         controller last wrote.
  @param[in]     Target  Target number of the disk.
  @param[out]    Slot    Reply byte 258, on success only.

  @return The status of PassThru.
**/
EFI_STATUS QuerySlot(IN DCMD_PASS_THRU_PROTOCOL *Dcmd, IN OUT DCMD_PACKET *Packet, IN UINT8 Target, OUT UINT8 *Slot) {
  Packet->Opcode = DCMD_OPCODE_SLOT_QUERY;
  Packet->Parameter = DCMD_PARAMETER;
  Packet->TimeoutSeconds = DCMD_TIMEOUT_SECONDS;
  Packet->ReplyLength = sizeof Packet->Reply;
  Packet->Target = Target;
  EFI_STATUS Status = Dcmd->PassThru(Dcmd, Packet, NULL);
  DEBUG((DEBUG_INFO, "DcmdPassThruProtocol PassThru %r\n", Status));
  if (!EFI_ERROR(Status)) {
    *Slot = Packet->Reply[DCMD_REPLY_SLOT];
  }
  return Status;
}

/**
  Makes room for a disk in records 0 to Count - 1 of mDiskSlotTable, which
  are sorted by slot, ascending: the records with a greater slot move up one,
  so a disk goes after every disk of an equal slot and those keep table order.

  @param[in] Count  Records in use, fewer than DISK_SLOT_TABLE_RECORDS.
  @param[in] Slot   The new disk's slot.

  @return The record for the new disk. Its reserved bytes and terminator are
          zero, as in every record of the cleared table; the caller fills the
          rest.
**/
DiskSlotRecord &InsertBySlot(IN UINTN Count, IN UINT8 Slot) {
  UINTN At = Count;
  while (At > 0 && mDiskSlotTable[At - 1].SlotNumber > Slot) {
    At--;
  }
  CopyMem(&mDiskSlotTable[At + 1], &mDiskSlotTable[At], (Count - At) * sizeof(DiskSlotRecord));
  return mDiskSlotTable[At];
}

/**
  Marks each record as in use and packs it into the inventory block.

  @param[in]  Count   Records in use.
  @param[out] Block   Count whole records' worth of bytes.
  @param[out] Length  Bytes written.

  @retval EFI_SUCCESS  Always: a packed record is never longer than a whole one.
**/
EFI_STATUS PackInventory(IN UINTN Count, OUT UINT8 *Block, OUT UINT32 *Length) {
  ByteWriter Writer(Block, Count * sizeof(DiskSlotRecord));
  for (UINTN Index = 0; Index < Count; Index++) {
    DiskSlotRecord &Record = mDiskSlotTable[Index];
    Record.ControllerMark = SLOT_KEY_CONTROLLER_MARK;
    Record.SlotMark = SLOT_KEY_SLOT_MARK;
    Record.Reserved[0] = 0;
    Record.Reserved[1] = 0;
    UINTN SerialLength = AsciiStrnLenS(Record.SerialNumber, DISK_SLOT_SERIAL_LENGTH);
    Writer.Bytes(&Record, SLOT_KEY_SIZE).Bytes(Record.SerialNumber, SerialLength);
    DEBUG((DEBUG_INFO, "TotalLen=%d,Index=%d:Slot=%d:%a\n", (UINT32)Writer.Size(), (UINT32)Index, Record.SlotNumber,
           Record.SerialNumber));
  }
  *Length = (UINT32)Writer.Size();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CollectDiskInventory(OUT UINT8 **DiskInventory, OUT UINT8 *DiskCount, OUT UINT32 *InventoryLength) {
  HddInfoProtocol *HddInfo = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gOemGetHddInfoProtocolGuid, NULL, (VOID **)&HddInfo);
  // A protocol installed without an interface is no protocol to read.
  if (!EFI_ERROR(Status) && HddInfo == NULL) {
    Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, "Locate gOemGetHddInfoProtocolGuid %r\n", Status));
    return Status;
  }
  CONST DiskTable *Table = HddInfo->ScsiDiskTable;
  if (Table == NULL) {
    return EFI_NOT_FOUND;
  }

  DCMD_PASS_THRU_PROTOCOL *Dcmd = NULL;
  FindDcmdPassThru(&Dcmd);

  DCMD_PACKET Packet;
  ZeroMem(mDiskSlotTable, sizeof mDiskSlotTable);
  ZeroMem(&Packet, sizeof Packet);

  // The table holds up to 256 entries, the inventory 30 disks. A count above
  // 255 is taken as 255, not as its low byte: a full table of 256 must not
  // read as an empty one. Then the first 30 are taken, so nothing is written
  // past the slot table.
  CONST UINT8 TableCount = Table->EntryNumber > DISK_TABLE_COUNT_MAX ? DISK_TABLE_COUNT_MAX : (UINT8)Table->EntryNumber;
  UINTN Count = TableCount;
  if (Count > DISK_SLOT_TABLE_RECORDS) {
    Count = DISK_SLOT_TABLE_RECORDS;
  }
  UINT8 *Block = NULL;
  Status = gBS->AllocatePool(EfiBootServicesData, Count * sizeof(DiskSlotRecord), (VOID **)&Block);
  // The log gives the table's own count; DiskCount shows what was taken.
  DEBUG((DEBUG_INFO, "SasDiskCount=%d\n", (UINT32)TableCount));
  // Without the block there is nothing to hand over; a later PassThru success
  // must not turn that into a success with no buffer.
  if (EFI_ERROR(Status)) {
    return Status;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    CONST DiskEntry &Entry = Table->Entries[Index];
    UINT64 Location = Entry.Location;
    DEBUG((DEBUG_INFO, "DiskInfo[%d].Location=%d\n", (UINT32)Index, (UINT32)Location));
    UINT8 Slot = (UINT8)Location;
    if (Dcmd != NULL) {
      // Each call's status replaces the routine's: the last one wins.
      Status = QuerySlot(Dcmd, &Packet, (UINT8)Location, &Slot);
    }
    DiskSlotRecord &Record = InsertBySlot(Index, Slot);
    Record.ControllerNumber = (UINT8)(Location >> 32);
    Record.SlotNumber = Slot;
    CopyMem(Record.SerialNumber, Entry.SerialNumber, DISK_SLOT_SERIAL_LENGTH);
  }

  UINT32 Length = 0;
  PackInventory(Count, Block, &Length);

  *DiskInventory = Block;
  *DiskCount = (UINT8)Count;
  *InventoryLength = Length;
  return Status;
}
