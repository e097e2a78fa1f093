// SPDX-License-Identifier: BSD-2-Clause-Patent
// The slot list: read when the disk inventory changed, then compared slot by
// slot; a changed inventory whose disks cannot be compared is reported as
// such.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/PrintLib.h"
#include "bmc/ReportVerifyFail.h"
#include "measure/DiskInventory.h"
#include "run/MetricRun.h"
#include "run/SlotCompare.h"

/**
  Reports a changed inventory whose slots cannot be compared: one report
  with code 5 and the fixed text, NUL-padded to 32 bytes.

  @retval EFI_SUCCESS  Always; the report's status is not looked at.
**/
STATIC EFI_STATUS ReportInventoryUnverified(VOID) {
  CHAR8 Desc[CREDIBLE_DESC_SIZE];
  ZeroMem(Desc, sizeof(Desc));
  AsciiSPrint(Desc, sizeof(Desc), "%a", mInventoryUnverifiedText);
  ReportVerifyFail(VERIFY_FAIL_DISK_SLOT, Desc);
  return EFI_SUCCESS;
}

// Documented in MetricRun.h.
EFI_STATUS CheckSlotList(IN OUT METRIC_RUN_STATE *State) {
  State->SlotListObject = CreateTpm2NvObject();
  if (State->SlotListObject == NULL) {
    DEBUG((DEBUG_ERROR, "OemTpm2Nv2Object == NULL\n"));
    ReportInventoryUnverified();
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ReadMetricNvRecord(State->SlotListObject, OEM_TPM_NV2_NV_INDEX,
                                         (UINT16)sizeof(State->SlotList), FALSE, &State->NvBuffer, NULL);
  if (Status != EFI_SUCCESS) {
    ReportInventoryUnverified();
    return Status;
  }
  CopyMem(&State->SlotList, State->NvBuffer.buffer, sizeof(State->SlotList));
  DEBUG((DEBUG_INFO, "OemTpmNv2.Count=%d\n", (UINT32)State->SlotList.Count));
  return DetectSlotChanges(&State->SlotList, State->DiskCount, mDiskSlotTable, State->CredibleDesc);
}
