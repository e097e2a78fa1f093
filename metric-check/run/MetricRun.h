// SPDX-License-Identifier: BSD-2-Clause-Patent
// The metric-check run: its working state and its steps, in the files named
// beside each declaration. OemTpm2NvFunction.cpp calls them in order.
#pragma once
#include "Corvane/NvRecords.h"
#include "Corvane/VerifyFailRequest.h"
#include "IndustryStandard/Tpm20.h"
#include "Uefi/UefiSpec.h"
#include "tpm/Tpm2NvObject.h"

// PCD token 39 gates the whole run: it runs only when the token reads 11.
constexpr UINTN METRIC_RUN_GATE_TOKEN = 39;
constexpr UINT8 METRIC_RUN_GATE_OPEN = 11;

// The inventory length before a collection has handed one over.
constexpr UINT32 METRIC_RUN_INITIAL_INVENTORY_LENGTH = 27;
constexpr UINT32 DISK_INVENTORY_EVENT_TYPE = 0x80001000;
constexpr UINT32 DISK_INVENTORY_PCR_INDEX = 6;

// The run's working state, made when the run starts and gone when it returns.
struct METRIC_RUN_STATE {
  MetricReferenceRecord Reference;  // all zero unless the reference was read
  MetricCurrentRecord Current;      // all zero until the current digests are computed
  OemTpmNv2 SlotList;
  CHAR8 CredibleDesc[CREDIBLE_DESC_SIZE];  // zeroed once; texts overwrite its front
  TPM2B_MAX_NV_BUFFER NvBuffer;            // zeroed before each read
  UINT8 DiskCount;
  UINT8 *DiskInventory;  // owned by the run once the collection hands it over
  UINT32 InventoryLength;
  EFI_STATUS Result;
  BOOLEAN InventoryChanged;
  // The three objects, one per NV index; each NULL until made.
  TPM2_NV_OBJECT *ReferenceObject;  // also PCR measurement and authorization change
  TPM2_NV_OBJECT *CurrentObject;
  TPM2_NV_OBJECT *SlotListObject;
};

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
EFI_STATUS OemTpm2NvFunction(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// RunGate.cpp
/**
  Reads the run's gate: PCD token 39 through the PCD protocol (a token that
  is not one byte keeps the gate closed), or, built as an EDK II module, the
  package's own gate PCD.

  @param[out] GateOpen  TRUE when the gate reads 11.

  @retval EFI_SUCCESS  *GateOpen set from the gate.
  @retval other        The PCD protocol could not be located; *GateOpen is
                       FALSE.
**/
EFI_STATUS ReadMetricRunGate(OUT BOOLEAN *GateOpen);

// NvRecordRead.cpp
/**
  Points an object at one of the run's records and reads the record whole:
  NV index, TPM_RH_PLATFORM and size set, the index's public area checked
  (TPM2_NV_ReadPublic), the buffer zero-filled, one TPM2_NV_Read at offset
  0. The run trusts an index only when its public area names the handle
  asked for, shows TPMA_NV_PLATFORMCREATE and TPMA_NV_PPWRITE, none of
  AUTHWRITE, POLICYWRITE and OWNERWRITE, an ordinary index, the record's
  size and, for the index the run writes, no write lock. An index that is
  not trusted is named in one line at error level, and not read.

  @param[in]  Object   The record's Tpm2NvObject.
  @param[in]  NvIndex  The record's NV index.
  @param[in]  Size     The record's size.
  @param[in]  Written  TRUE for the index the run writes.
  @param[out] Buffer   The NV read buffer; its data part holds the record on
                       success, and it is all zero otherwise.
  @param[out] Refused  Optional: TRUE when the public area was read and the
                       index failed the trust rule.

  @retval EFI_SUCCESS             Read.
  @retval EFI_SECURITY_VIOLATION  The index is not trusted; nothing read.
  @retval other                   The status of Tpm2NvReadPublic or
                                  Tpm2NvRead.
**/
EFI_STATUS ReadMetricNvRecord(IN TPM2_NV_OBJECT *Object, IN UINT32 NvIndex, IN UINT16 Size, IN BOOLEAN Written,
                              OUT TPM2B_MAX_NV_BUFFER *Buffer, OUT BOOLEAN *Refused OPTIONAL);

// ReferenceRecord.cpp
/**
  Reads MetricReferenceRecord into the run's reference copy and logs its
  eight digests in record order. A failed read, or an index that is not
  trusted, leaves the copy all zero and logs no digest.

  @param[in]     Object  The run's first object.
  @param[in,out] State   The run's state.

  @retval EFI_SUCCESS  Read and logged.
  @retval other        The status of the failed read.
**/
EFI_STATUS ReadReferenceRecord(IN TPM2_NV_OBJECT *Object, IN OUT METRIC_RUN_STATE *State);

// CurrentRecord.cpp
/**
  Probes MetricCurrentRecord; when it can be read, computes and logs the
  eight current digests and writes them to it. The write's status becomes
  the run's result. An index that is not trusted gets the digests computed
  and logged but not written, and EFI_SECURITY_VIOLATION becomes the result.

  @param[in]     Object  The run's second object.
  @param[in,out] State   The run's state, its current copy still all zero
                         as the run's start left it.

  @retval EFI_SUCCESS  The record was written.
  @retval EFI_SECURITY_VIOLATION  The index is not trusted: not written.
  @retval other        The status of the failed probe (nothing computed or
                       written) or of the failed write.
**/
EFI_STATUS UpdateCurrentRecord(IN TPM2_NV_OBJECT *Object, IN OUT METRIC_RUN_STATE *State);

// MetricCompare.cpp
/**
  Compares each reference digest with its current digest in comparison
  order; logs each that differs and reports it, or for SnHash sets the
  inventory-changed flag.

  @param[in,out] State  The run's state.

  @retval EFI_SUCCESS  Always; report failures are not looked at.
**/
EFI_STATUS CompareMetrics(IN OUT METRIC_RUN_STATE *State);

// SlotList.cpp
/**
  Makes the third object (kept in State for the run to destroy), reads the
  slot list with it and runs the slot comparison. When the comparison
  cannot run (no third object, a slot list that cannot be read or is not
  trusted), the changed inventory is reported with code 5 and
  "SN Verify Fail": a changed inventory is never reported by nothing.

  @param[in,out] State  The run's state.

  @retval EFI_SUCCESS    The slot comparison ran.
  @retval EFI_NOT_FOUND  No third object could be made (logged).
  @retval other          The status of the failed or refused slot-list read.
**/
EFI_STATUS CheckSlotList(IN OUT METRIC_RUN_STATE *State);
