// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which ControllerTable record a SCSI entry counts for, by its adapter's PCI vendor.
#pragma once
#include "HddInfoProtocol.h"

/**
  Maps a PCI vendor ID to the ControllerTable record of SCSI entries.

  @param[in] VendorId  PCI vendor ID of the adapter.

  @return CONTROLLER_RECORD_LSI, CONTROLLER_RECORD_PMC, or CONTROLLER_RECORD_UNKNOWN.
**/
UINT32 ScsiControllerRecordForVendor(IN UINT16 VendorId);

/**
  Reads the adapter's PCI vendor and device ID (its own PCI I/O, or the PCI
  I/O found along its device path), records the record number in the entry
  and counts the entry in ControllerTable.

  @param[in]     AdapterHandle  Handle carrying the adapter's pass-through protocol.
  @param[in,out] Entry          The entry just committed.

  @retval EFI_SUCCESS  Record number written and counted.
  @retval other        PCI I/O not reachable (ControllerIndex set to 0xFF) or
                       the configuration read failed (entry left as it is);
                       nothing counted.
**/
EFI_STATUS IdentifyScsiController(IN EFI_HANDLE AdapterHandle, IN OUT DiskEntry *Entry);
