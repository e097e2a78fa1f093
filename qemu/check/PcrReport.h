// SPDX-License-Identifier: BSD-2-Clause-Patent
// PCR 6 as the TPM holds it, to replay the event log against.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  TPM2_PCR_Read of PCR 6 in the SHA-256 bank; prints kCheckPcrFormat.

  @retval EFI_SUCCESS       The TPM answered (any response code).
  @retval EFI_NOT_FOUND     No TCG2 protocol.
  @retval EFI_DEVICE_ERROR  A malformed answer.
**/
EFI_STATUS ReportPcr6(VOID);
