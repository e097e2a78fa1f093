// SPDX-License-Identifier: BSD-2-Clause-Patent
// The location number of a disk behind an on-board controller, from its device path.
#pragma once
#include "Protocol/DevicePath.h"
#include "Uefi/UefiBaseType.h"

constexpr UINT8 DISK_LOCATION_NONE = 0xFF;

/**
  Walks a device path to the messaging node that follows a PCI node and
  derives the disk's location from the two:
    USB   the PCI function number;
    SATA  the HBA port on the first on-board controller (PCI 0x11/5), the
          port + 6 on the second (PCI 0x17/0), not written on any other;
    NVMe  the PCI function number;
    SD    the next number of the driver's SD counter.

  @param[in]  DevicePath  The disk's device path, ending in an end node.
  @param[out] Location    Written as above; untouched otherwise.

  @return The sub-type of the messaging node the walk stopped at (MSG_USB_DP,
          MSG_SATA_DP, MSG_NVME_NAMESPACE_DP, MSG_SD_DP), or DISK_LOCATION_NONE
          when it reached the end of the path.
**/
UINT8 GetDiskLocation(IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, OUT UINT64 *Location);
