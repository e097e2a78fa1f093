// SPDX-License-Identifier: BSD-2-Clause-Patent
// One more discovery pass and the entries it leaves.
#include "DiskTableReport.h"

#include "DravikTrigger.h"
#include "HddInfoProtocol.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "QemuReport.h"

namespace {

EFI_HANDLE mTriggerHandle = NULL;

/**
  Prints one table.

  @param[in] Name   "scsi" or "other".
  @param[in] Table  The table, or NULL.
**/
VOID ReportTable(IN CONST CHAR8 *Name, IN CONST DiskTable *Table) {
  const UINT32 Count = Table == NULL ? 0 : Table->EntryNumber;
  DEBUG((DEBUG_INFO, kCheckDiskTableFormat, Name, (INT32)Count));
  for (UINT32 Index = 0; Index < Count && Index < DISK_TABLE_ENTRIES; Index++) {
    const DiskEntry &Entry = Table->Entries[Index];
    DEBUG((DEBUG_INFO, kCheckDiskFormat, Name, (INT32)Index, (UINT64)Entry.Location, (UINT32)Entry.RotationCode,
           (INT32)Entry.ControllerIndex, Entry.ModelName, Entry.SerialNumber));
  }
}

}  // namespace

EFI_STATUS ReportDiskTables(VOID) {
  // Installed from here, late in DXE, as the platform does once more
  // storage may have appeared.
  EFI_STATUS Status = InstallDravikTrigger(&mTriggerHandle);
  DEBUG((DEBUG_INFO, kCheckTriggerFormat, Status));
  HddInfoProtocol *Info = NULL;
  Status = gBS->LocateProtocol(&gOemGetHddInfoProtocolGuid, NULL, (VOID **)&Info);
  if (EFI_ERROR(Status) || Info == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  ReportTable("scsi", Info->ScsiDiskTable);
  ReportTable("other", Info->OtherDiskTable);
  return EFI_SUCCESS;
}
