// SPDX-License-Identifier: BSD-2-Clause-Patent
// OemTpm2NvFunction: the metric-check run, step by step.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "measure/DiskInventory.h"
#include "run/MetricRun.h"
#include "run/PhRandomization.h"
#include "run/RunContext.h"

namespace {

/**
  Starts the run's working state: every copy and CredibleDesc zero, no
  inventory, InventoryLength 27, no objects.

  @param[out] State  The state.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS StartMetricRunState(OUT METRIC_RUN_STATE *State) {
  // Zeroing leaves no disks, no inventory, nothing changed and no objects.
  ZeroMem(State, sizeof(*State));
  State->InventoryLength = METRIC_RUN_INITIAL_INVENTORY_LENGTH;
  return EFI_SUCCESS;
}

/**
  Collects the disk inventory and, when it holds disks, extends it into
  PCR 6. Each status becomes the run's result.

  @param[in,out] State  The run's state; receives the inventory.

  @retval EFI_SUCCESS  Always; the outcome is in State->Result.
**/
EFI_STATUS MeasureDiskInventory(IN OUT METRIC_RUN_STATE *State) {
  State->Result = CollectDiskInventory(&State->DiskInventory, &State->DiskCount, &State->InventoryLength);
  DEBUG((DEBUG_INFO, "DiskCount=%d, Size=%d\n", (UINT32)State->DiskCount, State->InventoryLength));
  if (EFI_ERROR(State->Result) || State->DiskCount == 0) {
    return EFI_SUCCESS;
  }
  // The measured data and the event data are the inventory bytes themselves.
  TPM2_NV_OBJECT *Object = State->ReferenceObject;
  State->Result = Object->Tpm2PcrWrite(Object, DISK_INVENTORY_EVENT_TYPE, DISK_INVENTORY_PCR_INDEX,
                                       State->InventoryLength, State->DiskInventory);
  if (EFI_ERROR(State->Result)) {
    DEBUG((DEBUG_ERROR, "Tpm2PcrWrite %r\n", State->Result));
  }
  return EFI_SUCCESS;
}

}  // namespace

/**
  The metric-check run: gate, disk inventory and its PCR measurement,
  reference read, current digests, comparison and reports, slot comparison,
  frees, and the platform-hierarchy authorization change.

  @param[in] ImageHandle  Not used.
  @param[in] SystemTable  The UEFI System Table, kept on the first run.

  @retval EFI_SUCCESS    The gate is closed, or the last of collection, PCR
                         measurement and current-record write that ran
                         succeeded.
  @retval EFI_NOT_FOUND  The first Tpm2NvObject could not be made (no TCG2
                         protocol, or no pool); nothing else was done.
  @retval other          The status of the last of collection, PCR
                         measurement and current-record write that ran.
**/
EFI_STATUS OemTpm2NvFunction(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  METRIC_RUN_STATE State;
  StartMetricRunState(&State);

  BOOLEAN GateOpen = FALSE;
  ReadMetricRunGate(&GateOpen);
  if (!GateOpen) {
    return EFI_SUCCESS;
  }
  KeepRunSystemTable(SystemTable);
  DEBUG((DEBUG_INFO, "[QEL_OEM]OemTpm2NvFunction Start\r\n"));

  State.ReferenceObject = CreateTpm2NvObject();
  if (State.ReferenceObject == NULL) {
    DEBUG((DEBUG_INFO, "OemTpm2NvFunction == NULL\r\n"));
    return EFI_NOT_FOUND;
  }

  MeasureDiskInventory(&State);
  ReadReferenceRecord(State.ReferenceObject, &State);

  State.CurrentObject = CreateTpm2NvObject();
  if (State.CurrentObject == NULL) {
    DEBUG((DEBUG_ERROR, "OemTpm2Nv4Function == NULL\n"));
  } else {
    UpdateCurrentRecord(State.CurrentObject, &State);
    CompareMetrics(&State);
    if (State.InventoryChanged) {
      CheckSlotList(&State);
    }
    // The state ends with the run: what is freed is not cleared in it.
    DestroyTpm2NvObject(State.CurrentObject);
    if (State.SlotListObject != NULL) {
      DestroyTpm2NvObject(State.SlotListObject);
    }
  }

  if (State.DiskInventory != NULL) {
    FreePool(State.DiskInventory);
  }

  PhRandomization(State.ReferenceObject);

  DestroyTpm2NvObject(State.ReferenceObject);
  DEBUG((DEBUG_INFO, "[QEL_OEM]OemTpm2NvFunction End\n"));
  return State.Result;
}
