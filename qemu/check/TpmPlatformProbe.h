// What the platform hierarchy allows right now, seen from inside the VM.
#pragma once
#include "Protocol/Tcg2.h"
#include "Uefi/UefiBaseType.h"

/**
  Prints, for each NV index of the metric-check driver, its public area and
  the answer to a TPM2_NV_Read of its first bytes under TPM_RH_PLATFORM with
  the empty password.

  @retval EFI_SUCCESS   Every command got an answer (any response code).
  @retval EFI_NOT_FOUND There is no TCG2 protocol.
  @retval other         A command could not be submitted or its answer was
                        malformed; the lines up to it are printed.
**/
EFI_STATUS ProbePlatformHierarchy(VOID);
