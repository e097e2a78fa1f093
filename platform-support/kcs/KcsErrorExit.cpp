// SPDX-License-Identifier: BSD-2-Clause-Patent
// GET_STATUS/ABORT: the KCS error exit, retried while the BMC answers it in
// the wrong state.
#include "kcs/KcsErrorExit.h"

#include "kcs/KcsRegisters.h"

namespace {

/**
  One GET_STATUS/ABORT sequence: the control code, a 0x00 data byte that
  moves the BMC to the read state, its status code, READ, and the dummy
  byte with which it goes idle.

  @param[in]  Kcs         The interface.
  @param[out] StatusCode  The status code read.

  @retval EFI_SUCCESS       Idle, StatusCode set.
  @retval EFI_TIMEOUT       A wait ran out.
  @retval EFI_DEVICE_ERROR  The interface was not in the read state after the
                            data byte or not idle after READ.
**/
EFI_STATUS AbortOnce(IN CONST KCS_INTERFACE *Kcs, OUT UINT8 *StatusCode) {
  UINT8 Status;
  EFI_STATUS Result = KcsWaitIbfClear(Kcs, &Status);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  KcsWriteCommand(Kcs, KCS_CONTROL_GET_STATUS_ABORT);
  if (EFI_ERROR(Result = KcsWaitIbfClear(Kcs, &Status))) {
    return Result;
  }
  KcsClearObf(Kcs);
  KcsWriteData(Kcs, KCS_ABORT_DATA);
  if (EFI_ERROR(Result = KcsWaitIbfClearInState(Kcs, KCS_STATE_READ)) ||
      EFI_ERROR(Result = KcsReadByte(Kcs, StatusCode))) {
    return Result;
  }
  KcsWriteData(Kcs, KCS_CONTROL_READ);
  if (EFI_ERROR(Result = KcsWaitIbfClearInState(Kcs, KCS_STATE_IDLE))) {
    return Result;
  }
  UINT8 Dummy;
  return KcsReadByte(Kcs, &Dummy);
}

}  // namespace

EFI_STATUS KcsErrorExit(IN CONST KCS_INTERFACE *Kcs, OUT UINT8 *StatusCode) {
  *StatusCode = KCS_STATUS_CODE_UNSPECIFIED;
  EFI_STATUS Result = EFI_DEVICE_ERROR;
  for (UINTN Attempt = 0; Attempt < KCS_ABORT_ATTEMPTS; Attempt++) {
    Result = AbortOnce(Kcs, StatusCode);
    if (Result != EFI_DEVICE_ERROR) {
      break;
    }
  }
  return Result;
}
