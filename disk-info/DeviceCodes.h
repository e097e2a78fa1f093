// SPDX-License-Identifier: BSD-2-Clause-Patent
// The codes a disk entry stores for a reported rotation rate and form factor.
// SCSI (Block Device Characteristics VPD page) and ATA (IDENTIFY words 217
// and 168) report the same quantities, so both discovery steps share them.
#pragma once
#include "Uefi/UefiBaseType.h"

constexpr UINT16 ROTATION_CODE_UNKNOWN = 0xFFFF;
constexpr UINT8 FORM_FACTOR_CODE_UNKNOWN = 0xFF;

/**
  Maps a nominal medium rotation rate to its RotationCode.

  @param[in] Rate  Reported rate in rpm; 1 is a non-rotating medium, 0 not reported.

  @return The code; ROTATION_CODE_UNKNOWN for 0 and for rates without a code.
**/
UINT16 RotationCodeFromRate(IN UINT16 Rate);

/**
  Maps a 4-bit nominal form factor to its FormFactorCode.

  @param[in]  NominalFormFactor  The reported value; only bits 3..0 are used.
  @param[out] Code               The code, written on success only.

  @retval EFI_SUCCESS      *Code holds the code to store.
  @retval EFI_UNSUPPORTED  A form factor (5.25", 1.8", smaller) that has no
                           code; the entry's field is left as it is.
**/
EFI_STATUS FormFactorCodeFromNominal(IN UINT8 NominalFormFactor, OUT UINT8 *Code);
