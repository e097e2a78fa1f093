// SPDX-License-Identifier: BSD-2-Clause-Patent
// The disk-slot change detection: current disks against the slot list, one
// report with code 5 for each replaced, added or lost disk.
#pragma once
#include "Corvane/NvRecords.h"
#include "Uefi/UefiBaseType.h"
#include "measure/DiskInventory.h"

/**
  Compares the current disks with the slot list and reports each change.
  The two counts alone choose one comparison: equal counts look for replaced
  disks ("S%d %a Mismatch"), more disks than entries for added disks
  ("S%d %a Added"), fewer for lost disks ("S%d %a Lost"). Each text is
  formatted from the first byte of CredibleDesc, cut after 31 characters;
  the bytes after its NUL keep what an earlier text left.

  The branch is taken on the counts as given, but at most 30 records and 30
  entries are walked, the room of mDiskSlotTable and of OemTpmNv2: a Count
  or DiskCount above 30 never reads past either table.

  @param[in]     SlotList      The slot-list copy.
  @param[in]     DiskCount     Records in use in SlotTable.
  @param[in]     SlotTable     The current disks, DISK_SLOT_TABLE_RECORDS records.
  @param[in,out] CredibleDesc  The run's 32-byte text buffer.

  @retval EFI_SUCCESS  Always; report failures are not looked at.
**/
EFI_STATUS DetectSlotChanges(IN CONST OemTpmNv2 *SlotList, IN UINT8 DiskCount, IN CONST DiskSlotRecord *SlotTable,
                             IN OUT CHAR8 *CredibleDesc);
