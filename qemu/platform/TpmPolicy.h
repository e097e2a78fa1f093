// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's TPM policy record that the metric-check driver reads.
#pragma once
#include "Uefi/UefiBaseType.h"

// fw_cfg file that switches the randomization off when it reads "0".
#define TPM_POLICY_SWITCH_FW_CFG_NAME "opt/qemu-platform/ph-randomization"

/**
  Installs TpmPolicyProtocol on a new handle: a 32-byte platform
  authorization (PhAuthDigestSize 2) and the randomization switched on,
  unless TPM_POLICY_SWITCH_FW_CFG_NAME reads "0".

  @retval EFI_SUCCESS  Installed.
  @retval other        InstallProtocolInterface's status.
**/
EFI_STATUS InstallTpmPolicy(VOID);
