// SPDX-License-Identifier: BSD-2-Clause-Patent
// Storage connected before the platform checks, as server firmware does.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Connects every PCI root bridge recursively, so the controllers' drivers
  start and disks, partitions and Disk Info exist before the drivers that
  need them run (OVMF itself waits for BDS).

  @param[out] Count  The number of root bridges connected.

  @retval EFI_SUCCESS    Every root bridge was connected.
  @retval EFI_NOT_FOUND  No root bridge.
  @retval other          The last failing ConnectController's status.
**/
EFI_STATUS ConnectStorage(OUT UINTN *Count);
