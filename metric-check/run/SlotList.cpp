// SPDX-License-Identifier: BSD-2-Clause-Patent
// The slot list: read when the disk inventory changed, then compared slot by
// slot.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "measure/DiskInventory.h"
#include "run/MetricRun.h"
#include "run/SlotCompare.h"

/**
  Makes the third object (kept in State for the run to destroy), reads the
  slot list with it and runs the slot comparison.

  @param[in,out] State  The run's state.

  @retval EFI_SUCCESS    The slot comparison ran.
  @retval EFI_NOT_FOUND  No third object could be made (logged).
  @retval other          The status of the failed slot-list read.
**/
EFI_STATUS CheckSlotList(IN OUT METRIC_RUN_STATE *State) {
  State->SlotListObject = CreateTpm2NvObject();
  if (State->SlotListObject == NULL) {
    DEBUG((DEBUG_ERROR, "OemTpm2Nv2Object == NULL\n"));
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ReadMetricNvRecord(State->SlotListObject, OEM_TPM_NV2_NV_INDEX,
                                         (UINT16)sizeof(State->SlotList), &State->NvBuffer);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  CopyMem(&State->SlotList, State->NvBuffer.buffer, sizeof(State->SlotList));
  DEBUG((DEBUG_INFO, "OemTpmNv2.Count=%d\n", (UINT32)State->SlotList.Count));
  return DetectSlotChanges(&State->SlotList, State->DiskCount, mDiskSlotTable, State->CredibleDesc);
}
