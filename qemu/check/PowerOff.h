// SPDX-License-Identifier: BSD-2-Clause-Patent
// Ending the boot from inside the firmware, so a test run stops by itself.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Powers the machine off with ResetSystem(EfiResetShutdown), at once when the
  reset service is installed, else as soon as it is.

  @retval EFI_SUCCESS  The shutdown waits for the reset service.
  @retval other        The wait could not be arranged, or ResetSystem
                       returned (it does not when it works).
**/
EFI_STATUS PowerOffWhenPossible(VOID);
