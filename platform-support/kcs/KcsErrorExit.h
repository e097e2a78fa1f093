// SPDX-License-Identifier: BSD-2-Clause-Patent
// The error exit of a KCS transfer: the GET_STATUS/ABORT sequence, which
// aborts whatever the BMC was doing, reads its status code and brings the
// interface back to idle.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "kcs/KcsPort.h"

/**
  Aborts the current transfer and reads the BMC's status code, up to
  KCS_ABORT_ATTEMPTS times while the interface ends in a wrong state. A BMC
  that does not take a byte in time ends the recovery at once: it would not
  take one on the next attempt either.

  @param[in]  Kcs         The interface.
  @param[out] StatusCode  The BMC's status code (KCS_STATUS_CODE_...).

  @retval EFI_SUCCESS       The interface is idle again; StatusCode is set.
  @retval EFI_TIMEOUT       The BMC stopped taking or giving bytes.
  @retval EFI_DEVICE_ERROR  The interface did not reach the read and idle
                            states of the sequence in any attempt.
**/
EFI_STATUS KcsErrorExit(IN CONST KCS_INTERFACE *Kcs, OUT UINT8 *StatusCode);
