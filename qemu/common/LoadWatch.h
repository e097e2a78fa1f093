// SPDX-License-Identifier: BSD-2-Clause-Patent
// A record of every image the core loads after the console driver.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Registers a notification on the loaded-image protocol that prints, for each
  image loaded from a firmware-volume file, the file's GUID. The line comes
  when the image is loaded, before its entry runs, and stays in the log even
  when the image is unloaded because its entry failed.

  @retval EFI_SUCCESS  The notification is registered.
  @retval other        CreateEvent's or RegisterProtocolNotify's status.
**/
EFI_STATUS WatchImageLoads(VOID);
