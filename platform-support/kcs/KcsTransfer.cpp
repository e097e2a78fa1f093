// SPDX-License-Identifier: BSD-2-Clause-Patent
// A KCS transfer with its recovery: write phase, read phase, error exit,
// and the attempts that are safe to repeat.
#include "kcs/KcsTransfer.h"

#include "Library/DebugLib.h"
#include "kcs/KcsErrorExit.h"
#include "kcs/KcsRegisters.h"
#include "kcs/KcsStateMachine.h"

namespace {

/**
  Runs the error exit after a failed phase and keeps the Hung mark.

  @param[in,out] Kcs     The interface.
  @param[in]     Failed  The phase's status, logged with the recovery.

  @retval EFI_SUCCESS  The interface is idle again.
  @retval other        The error exit's failure (see KcsErrorExit).
**/
EFI_STATUS Recover(IN OUT KCS_INTERFACE *Kcs, IN EFI_STATUS Failed) {
  UINT8 StatusCode;
  EFI_STATUS Result = KcsErrorExit(Kcs, &StatusCode);
  Kcs->Hung = Result == EFI_TIMEOUT ? TRUE : FALSE;
  DEBUG((EFI_ERROR(Result) ? DEBUG_ERROR : DEBUG_WARN, "KCS transfer %r; abort %r, BMC status 0x%02x\n", Failed,
         Result, (UINT32)StatusCode));
  return Result;
}

}  // namespace

EFI_STATUS KcsTransfer(IN OUT KCS_INTERFACE *Kcs, IN CONST UINT8 *Request, IN UINTN RequestSize, OUT UINT8 *Response,
                       IN UINTN Capacity, OUT UINTN *ResponseSize) {
  *ResponseSize = 0;
  if (RequestSize < KCS_MESSAGE_HEADER_SIZE || RequestSize > KCS_MAX_REQUEST_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 Status = KcsReadStatus(Kcs);
  if (Status == KCS_STATUS_ABSENT) {
    return EFI_NOT_FOUND;
  }
  if (Kcs->Hung) {
    if ((Status & KCS_STATUS_IBF) != 0) {
      return EFI_TIMEOUT;
    }
    Kcs->Hung = FALSE;
  }

  EFI_STATUS Result = EFI_DEVICE_ERROR;
  for (UINTN Attempt = 0; Attempt < KCS_TRANSFER_ATTEMPTS; Attempt++) {
    Result = KcsWritePhase(Kcs, Request, RequestSize);
    if (EFI_ERROR(Result)) {
      EFI_STATUS Recovered = Recover(Kcs, Result);
      if (EFI_ERROR(Recovered)) {
        return Recovered;
      }
      continue;
    }
    Result = KcsReadPhase(Kcs, Response, Capacity, ResponseSize);
    if (!EFI_ERROR(Result)) {
      return EFI_SUCCESS;
    }
    *ResponseSize = 0;
    EFI_STATUS Recovered = Recover(Kcs, Result);
    if (EFI_ERROR(Recovered)) {
      return Recovered;
    }
    // Idle again, but the BMC had the request: not sent a second time.
    return Result == EFI_TIMEOUT ? EFI_TIMEOUT : EFI_DEVICE_ERROR;
  }
  // Every attempt was refused in its write phase.
  return Result;
}
