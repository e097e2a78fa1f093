// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kind of interface a Disk Info instance reports, as the value Dravik logs.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Compares a Disk Info Interface GUID with the known interface kinds in order.

  @param[in] Interface  The instance's Interface field.

  @return 0x09 IDE, 0x07 SCSI, 0x0B USB, 0x08 AHCI, 0x05 NVMe, 0x0A UFS, or
          0xFF for any other GUID.
**/
UINT8 DiskInterfaceKind(IN CONST EFI_GUID *Interface);
