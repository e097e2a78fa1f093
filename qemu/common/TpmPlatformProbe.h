// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the platform hierarchy allows right now, seen from inside the VM.
#pragma once
#include "Protocol/Tcg2.h"
#include "Uefi/UefiBaseType.h"

/**
  Prints, for each probed NV index, its public area and, when it is defined,
  the answer to a TPM2_NV_Read of its first bytes under TPM_RH_PLATFORM with
  the empty password.

  @param[in] Tag  The calling driver's line tag.

  @retval EFI_SUCCESS   Every command got an answer (any response code).
  @retval EFI_NOT_FOUND There is no TCG2 protocol.
  @retval other         A command could not be submitted or its answer was
                        malformed; the lines up to it are printed.
**/
EFI_STATUS ProbePlatformHierarchy(IN CONST CHAR8 *Tag);

/**
  TPM2_NV_Read of the first bytes of Index under TPM_RH_PLATFORM with the 16
  bytes of CMOS indices 0x70 to 0x7F as the password (where the metric-check
  driver leaves the platform authorization it set); prints
  kProbeNvReadCmosFormat. The password is not printed.

  @param[in] Tag    The calling driver's line tag.
  @param[in] Index  A defined NV index of at least kProbeNvReadBytes bytes.

  @retval EFI_SUCCESS   The TPM answered (any response code).
  @retval EFI_NOT_FOUND There is no TCG2 protocol.
  @retval other         The command could not be submitted or its answer was
                        malformed.
**/
EFI_STATUS ProbePlatformPasswordFromCmos(IN CONST CHAR8 *Tag, IN UINT32 Index);
