// The platform's TPM policy record that the metric-check driver reads.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Installs TpmPolicyProtocol on a new handle: a 32-byte platform
  authorization (PhAuthDigestSize 2) and the randomization switched on.

  @retval EFI_SUCCESS  Installed.
  @retval other        InstallProtocolInterface's status.
**/
EFI_STATUS InstallTpmPolicy(VOID);
