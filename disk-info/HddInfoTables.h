// SPDX-License-Identifier: BSD-2-Clause-Patent
// Dravik's published state: the protocol interface and the controller table,
// both static data of the image that every pass updates in place.
#pragma once
#include "HddInfoProtocol.h"

extern HddInfoProtocol mSasHddInfoProtocol;
extern CONTROLLER_TABLE mControllerTable;

/**
  Writes a record number into an entry's ControllerIndex and ControllerType.

  @param[in,out] Entry   The disk entry.
  @param[in]     Record  ControllerTable record number (0 to 6).

  @retval EFI_SUCCESS            Both fields written.
  @retval EFI_INVALID_PARAMETER  Record is not a record of the table; nothing written.
**/
EFI_STATUS AssignControllerRecord(IN OUT DiskEntry *Entry, IN UINT32 Record);

/**
  Counts one more disk entry for a ControllerTable record.

  @param[in] Record  ControllerTable record number (0 to 6).

  @retval EFI_SUCCESS            Count incremented.
  @retval EFI_INVALID_PARAMETER  Record is not a record of the table.
**/
EFI_STATUS CountControllerRecord(IN UINT32 Record);
