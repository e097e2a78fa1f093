// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which images the dispatcher loaded from firmware volumes, seen from inside.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Prints the FFS file GUID of every loaded image whose file path is a
  firmware-volume file, in the order the images were loaded.

  @retval EFI_SUCCESS  The lines are printed.
  @retval other        LocateHandleBuffer's status.
**/
EFI_STATUS ReportLoadedImages(VOID);
