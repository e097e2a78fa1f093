// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SCSI step of a discovery pass.
#pragma once
#include "Uefi/UefiBaseType.h"

// Target/LUN pairs visited per adapter.
constexpr UINTN SCSI_PAIRS_PER_ADAPTER = 16;

/**
  Walks every physical-mode Extended SCSI Pass Thru adapter, records one
  entry per device in a new disk table, counts each entry in ControllerTable,
  and makes ScsiDiskTable point to the table when it recorded an entry.

  @param[out] HandleBuffer  The adapter handle buffer, for the pass to release
                            at its end; NULL when there is none to release.

  @retval EFI_SUCCESS  The step ended and the pass goes on (also when no
                       adapter was found).
  @retval other        The disk table could not be allocated; the pass stops.
**/
EFI_STATUS ScsiDiskDiscovery(OUT EFI_HANDLE **HandleBuffer);
