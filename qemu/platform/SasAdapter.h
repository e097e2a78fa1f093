// SPDX-License-Identifier: BSD-2-Clause-Patent
// A SAS RAID adapter model for the QEMU boots: physical-mode Extended SCSI
// Pass Thru with disks that answer INQUIRY, VPD pages and READ CAPACITY, and
// the controller's DCMD pass-through that tells each disk's slot. It sits on
// a real PCI function (QEMU's megasas, vendor 0x1000), so PCI identity and
// device paths are the machine's own.
#pragma once
#include "Uefi/UefiBaseType.h"

// The fw_cfg file that lists the disks: "target:slot:serial" entries
// separated by ';', e.g. "2:7:SAS-A0002;5:3:SAS-A0005".
#define SAS_DISKS_FW_CFG_NAME "opt/qemu-platform/sas-disks"

constexpr UINTN kSasMaxDisks = 8;
constexpr UINTN kSasSerialSize = 20;

struct SAS_MODEL_DISK {
  UINT8 Target;
  UINT8 Slot;
  CHAR8 Serial[kSasSerialSize + 1];
};

/**
  Parses a disk list (see SAS_DISKS_FW_CFG_NAME).

  @param[in]  Text   The list; need not be NUL-terminated.
  @param[in]  Size   Its length.
  @param[out] Disks  Receives up to kSasMaxDisks disks, in list order.
  @param[out] Count  The number of disks.

  @retval EFI_SUCCESS            Parsed.
  @retval EFI_INVALID_PARAMETER  A malformed entry, a number above 255, a
                                 serial longer than 20 characters, a repeated
                                 target or more than kSasMaxDisks entries.
**/
EFI_STATUS ParseSasDiskList(IN CONST CHAR8 *Text, IN UINTN Size, OUT SAS_MODEL_DISK *Disks, OUT UINTN *Count);

/**
  Reads the disk list from fw_cfg and installs the adapter's pass-through
  and DCMD protocols on the first PCI function of vendor 0x1000. Without the
  fw_cfg file nothing is installed.

  @retval EFI_SUCCESS    Installed.
  @retval EFI_NOT_FOUND  No disk list, or no such PCI function.
  @retval other          A malformed list, or InstallMultipleProtocolInterfaces'
                         status.
**/
EFI_STATUS InstallSasAdapter(VOID);
