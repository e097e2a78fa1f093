// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SATA step of a discovery pass.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Visits every Disk Info handle, logs its interface kind and location, and
  records each disk whose path shows a SATA node right after a PCI node in a
  new disk table, which becomes OtherDiskTable when it holds an entry.

  @retval EFI_SUCCESS  The walk completed.
  @retval other        The status of the failed handle search or table allocation.
**/
EFI_STATUS OtherDiskDiscovery(VOID);
