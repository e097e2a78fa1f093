// SPDX-License-Identifier: BSD-2-Clause-Patent
// The disk-slot change detection and its three texts.
#include "run/SlotCompare.h"

#include "Library/BaseMemoryLib.h"
#include "Library/PrintLib.h"
#include "bmc/ReportVerifyFail.h"

namespace {

constexpr CONST CHAR8 *SLOT_MISMATCH_FORMAT = "S%d %a Mismatch";
constexpr CONST CHAR8 *SLOT_ADDED_FORMAT = "S%d %a Added";
constexpr CONST CHAR8 *SLOT_LOST_FORMAT = "S%d %a Lost";

static_assert(OEM_TPM_NV2_ENTRIES == DISK_SLOT_TABLE_RECORDS, "both tables hold 30 disks");

/**
  Formats one change text into CredibleDesc and reports it with code 5.

  @param[in]     Format        One of the three change formats.
  @param[in]     SlotKey       The six key bytes; byte 3 is the slot number.
  @param[in]     Serial        20 serial bytes, terminated or not.
  @param[in,out] CredibleDesc  The run's 32-byte text buffer.

  @retval EFI_SUCCESS  Always; the report's status is not looked at.
**/
EFI_STATUS ReportSlotChange(IN CONST CHAR8 *Format, IN CONST UINT8 *SlotKey, IN CONST CHAR8 *Serial,
                            IN OUT CHAR8 *CredibleDesc) {
  // A 20-character serial has no terminator of its own: "%a" reads a
  // terminated copy, so the text stops at 20 characters.
  CHAR8 SerialText[DISK_SLOT_SERIAL_LENGTH + 1];
  CopyMem(SerialText, Serial, DISK_SLOT_SERIAL_LENGTH);
  SerialText[DISK_SLOT_SERIAL_LENGTH] = '\0';
  AsciiSPrint(CredibleDesc, CREDIBLE_DESC_SIZE, Format, (UINT32)SlotKey[SLOT_KEY_SLOT_NUMBER], SerialText);
  ReportVerifyFail(VERIFY_FAIL_DISK_SLOT, CredibleDesc);
  return EFI_SUCCESS;
}

/**
  Tells whether a record and a list entry name the same disk position.

  @param[in] Record  A current disk.
  @param[in] Entry   A list entry.

  @return TRUE when all six SlotKey bytes are equal.
**/
BOOLEAN SameSlotKey(IN CONST DiskSlotRecord &Record, IN CONST SlotEntry &Entry) {
  return CompareMem(&Record, Entry.SlotKey, SLOT_KEY_SIZE) == 0;
}

/**
  Equal counts: reports every in-use record whose key is in an entry but
  whose serial differs from that entry's.

  @param[in]     SlotList      The slot-list copy.
  @param[in]     Entries       List entries to walk, at most 30.
  @param[in]     SlotTable     The current disks.
  @param[in]     Records       Records to walk, at most 30.
  @param[in,out] CredibleDesc  The run's 32-byte text buffer.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS ReportReplacedDisks(IN CONST OemTpmNv2 *SlotList, IN UINTN Entries, IN CONST DiskSlotRecord *SlotTable,
                               IN UINTN Records, IN OUT CHAR8 *CredibleDesc) {
  for (UINTN K = 0; K < Entries; K++) {
    CONST SlotEntry &Entry = SlotList->Entries[K];
    for (UINTN J = 0; J < Records; J++) {
      CONST DiskSlotRecord &Record = SlotTable[J];
      if (Record.ControllerMark != SLOT_KEY_CONTROLLER_MARK || !SameSlotKey(Record, Entry)) {
        continue;
      }
      if (CompareMem(Record.SerialNumber, Entry.SerialNumber, DISK_SLOT_SERIAL_LENGTH) == 0) {
        continue;
      }
      ReportSlotChange(SLOT_MISMATCH_FORMAT, reinterpret_cast<CONST UINT8 *>(&Record), Record.SerialNumber, CredibleDesc);
    }
  }
  return EFI_SUCCESS;
}

/**
  More disks than entries: reports every record whose key is in no entry.

  @param[in]     SlotList      The slot-list copy.
  @param[in]     Entries       List entries to walk, at most 30.
  @param[in]     SlotTable     The current disks.
  @param[in]     Records       Records to walk, at most 30.
  @param[in,out] CredibleDesc  The run's 32-byte text buffer.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS ReportAddedDisks(IN CONST OemTpmNv2 *SlotList, IN UINTN Entries, IN CONST DiskSlotRecord *SlotTable,
                            IN UINTN Records, IN OUT CHAR8 *CredibleDesc) {
  for (UINTN J = 0; J < Records; J++) {
    CONST DiskSlotRecord &Record = SlotTable[J];
    BOOLEAN Known = FALSE;
    for (UINTN K = 0; K < Entries && !Known; K++) {
      Known = SameSlotKey(Record, SlotList->Entries[K]);
    }
    if (!Known) {
      ReportSlotChange(SLOT_ADDED_FORMAT, reinterpret_cast<CONST UINT8 *>(&Record), Record.SerialNumber, CredibleDesc);
    }
  }
  return EFI_SUCCESS;
}

/**
  Fewer disks than entries: reports every entry whose key is in no record.

  @param[in]     SlotList      The slot-list copy.
  @param[in]     Entries       List entries to walk, at most 30.
  @param[in]     SlotTable     The current disks.
  @param[in]     Records       Records to walk, at most 30.
  @param[in,out] CredibleDesc  The run's 32-byte text buffer.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS ReportLostDisks(IN CONST OemTpmNv2 *SlotList, IN UINTN Entries, IN CONST DiskSlotRecord *SlotTable,
                           IN UINTN Records, IN OUT CHAR8 *CredibleDesc) {
  for (UINTN K = 0; K < Entries; K++) {
    CONST SlotEntry &Entry = SlotList->Entries[K];
    BOOLEAN Present = FALSE;
    for (UINTN J = 0; J < Records && !Present; J++) {
      Present = SameSlotKey(SlotTable[J], Entry);
    }
    if (!Present) {
      ReportSlotChange(SLOT_LOST_FORMAT, Entry.SlotKey, Entry.SerialNumber, CredibleDesc);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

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
                             IN OUT CHAR8 *CredibleDesc) {
  UINT16 Count = SlotList->Count;
  UINTN Entries = Count < OEM_TPM_NV2_ENTRIES ? Count : OEM_TPM_NV2_ENTRIES;
  UINTN Records = DiskCount < DISK_SLOT_TABLE_RECORDS ? DiskCount : DISK_SLOT_TABLE_RECORDS;

  if ((UINT16)DiskCount == Count) {
    return ReportReplacedDisks(SlotList, Entries, SlotTable, Records, CredibleDesc);
  }
  if ((UINT16)DiskCount > Count) {
    return ReportAddedDisks(SlotList, Entries, SlotTable, Records, CredibleDesc);
  }
  return ReportLostDisks(SlotList, Entries, SlotTable, Records, CredibleDesc);
}
