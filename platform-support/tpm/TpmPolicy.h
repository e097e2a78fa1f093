// SPDX-License-Identifier: BSD-2-Clause-Patent
// TpmPolicyProtocol from the platform's setting.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Installs TpmPolicyProtocol with the record PcdCorvaneTpmPolicy gives (byte
  6: the random length selector, byte 16: the authorization-change switch).

  @retval EFI_SUCCESS            Installed.
  @retval EFI_INVALID_PARAMETER  The setting is not a whole 32-byte record;
                                 nothing installed (a short one would read
                                 as "authorization change off").
  @retval other                  InstallProtocolInterface failed.
**/
EFI_STATUS InstallTpmPolicy(VOID);
