// SPDX-License-Identifier: BSD-2-Clause-Patent
// The write and read phases of a KCS transfer.
#include "kcs/KcsStateMachine.h"

#include "kcs/KcsRegisters.h"

namespace {

/**
  After a byte or control code of the write phase: waits until the BMC took
  it, checks that the interface is still in the write state, and drops any
  byte the BMC left in the output register.

  @param[in] Kcs  The interface.

  @retval EFI_SUCCESS       Taken, still writing.
  @retval EFI_TIMEOUT       Not taken in time.
  @retval EFI_DEVICE_ERROR  The interface is in another state.
**/
EFI_STATUS WaitWriteState(IN CONST KCS_INTERFACE *Kcs) {
  const EFI_STATUS Result = KcsWaitIbfClearInState(Kcs, KCS_STATE_WRITE);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  KcsClearObf(Kcs);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS KcsWritePhase(IN CONST KCS_INTERFACE *Kcs, IN CONST UINT8 *Message, IN UINTN Size) {
  if (Size < KCS_MESSAGE_HEADER_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Status;
  EFI_STATUS Result = KcsWaitIbfClear(Kcs, &Status);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  KcsClearObf(Kcs);
  KcsWriteCommand(Kcs, KCS_CONTROL_WRITE_START);
  if (EFI_ERROR(Result = WaitWriteState(Kcs))) {
    return Result;
  }
  for (UINTN Index = 0; Index + 1 < Size; Index++) {
    KcsWriteData(Kcs, Message[Index]);
    if (EFI_ERROR(Result = WaitWriteState(Kcs))) {
      return Result;
    }
  }
  KcsWriteCommand(Kcs, KCS_CONTROL_WRITE_END);
  if (EFI_ERROR(Result = WaitWriteState(Kcs))) {
    return Result;
  }
  KcsWriteData(Kcs, Message[Size - 1]);
  return EFI_SUCCESS;
}

EFI_STATUS KcsReadPhase(IN CONST KCS_INTERFACE *Kcs, OUT UINT8 *Response, IN UINTN Capacity, OUT UINTN *Size) {
  *Size = 0;
  // One round per byte, and one more for the end: never more rounds than
  // the buffer has room for.
  for (;;) {
    UINT8 Status;
    EFI_STATUS Result = KcsWaitIbfClear(Kcs, &Status);
    if (EFI_ERROR(Result)) {
      return Result;
    }
    const UINT8 State = Status & KCS_STATUS_STATE_MASK;
    if (State == KCS_STATE_IDLE) {
      // The end: the BMC leaves one dummy byte to be read.
      UINT8 Dummy;
      return KcsReadByte(Kcs, &Dummy);
    }
    if (State != KCS_STATE_READ) {
      return EFI_DEVICE_ERROR;
    }
    if (*Size == Capacity) {
      return EFI_BUFFER_TOO_SMALL;
    }
    if (EFI_ERROR(Result = KcsReadByte(Kcs, &Response[*Size]))) {
      return Result;
    }
    (*Size)++;
    KcsWriteData(Kcs, KCS_CONTROL_READ);
  }
}
