// SPDX-License-Identifier: BSD-2-Clause-Patent
// The variables the metric-check driver measures, as the firmware holds them.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Prints, for BootOrder, SecureBoot, PK, KEK, db and dbx, the read status,
  the size and the data in hex lines. A variable that does not exist gets its
  status line only.

  @retval EFI_SUCCESS  Always; each variable's outcome is in its line.
**/
EFI_STATUS ReportMeasuredVariables(VOID);
