// SPDX-License-Identifier: BSD-2-Clause-Patent
// KCS register access and the bounded waits on IBF and OBF.
#include "kcs/KcsPort.h"

#include "Library/IoLib.h"
#include "Library/UefiLib.h"
#include "kcs/KcsRegisters.h"

namespace {

/**
  Polls the status register until (status & Mask) == Want, stalling
  KCS_POLL_INTERVAL_US between reads. The time is counted from the stalls
  asked for, so the bound holds even when Stall itself fails.

  @param[in]  Kcs     The interface.
  @param[in]  Mask    Status bits to look at.
  @param[in]  Want    Their wanted value.
  @param[out] Status  The last status read.

  @retval EFI_SUCCESS  Reached.
  @retval EFI_TIMEOUT  Not within KCS_WAIT_TIMEOUT_US.
**/
EFI_STATUS WaitStatus(IN CONST KCS_INTERFACE *Kcs, IN UINT8 Mask, IN UINT8 Want, OUT UINT8 *Status) {
  for (UINTN Waited = 0;; Waited += KCS_POLL_INTERVAL_US) {
    *Status = KcsReadStatus(Kcs);
    if ((*Status & Mask) == Want) {
      return EFI_SUCCESS;
    }
    if (Waited >= KCS_WAIT_TIMEOUT_US) {
      return EFI_TIMEOUT;
    }
    gBS->Stall(KCS_POLL_INTERVAL_US);
  }
}

}  // namespace

VOID KcsInitInterface(OUT KCS_INTERFACE *Kcs, IN UINT16 Base) {
  Kcs->DataPort = (UINT16)(Base + KCS_DATA_PORT_OFFSET);
  Kcs->CommandStatusPort = (UINT16)(Base + KCS_COMMAND_STATUS_PORT_OFFSET);
  Kcs->Hung = FALSE;
}

UINT8 KcsReadStatus(IN CONST KCS_INTERFACE *Kcs) { return IoRead8(Kcs->CommandStatusPort); }

UINT8 KcsReadData(IN CONST KCS_INTERFACE *Kcs) { return IoRead8(Kcs->DataPort); }

VOID KcsWriteData(IN CONST KCS_INTERFACE *Kcs, IN UINT8 Value) { IoWrite8(Kcs->DataPort, Value); }

VOID KcsWriteCommand(IN CONST KCS_INTERFACE *Kcs, IN UINT8 Value) { IoWrite8(Kcs->CommandStatusPort, Value); }

EFI_STATUS KcsWaitIbfClear(IN CONST KCS_INTERFACE *Kcs, OUT UINT8 *Status) {
  return WaitStatus(Kcs, KCS_STATUS_IBF, 0, Status);
}

EFI_STATUS KcsWaitObfSet(IN CONST KCS_INTERFACE *Kcs) {
  UINT8 Status;
  return WaitStatus(Kcs, KCS_STATUS_OBF, KCS_STATUS_OBF, &Status);
}

EFI_STATUS KcsWaitIbfClearInState(IN CONST KCS_INTERFACE *Kcs, IN UINT8 State) {
  UINT8 Status;
  const EFI_STATUS Result = KcsWaitIbfClear(Kcs, &Status);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  return (Status & KCS_STATUS_STATE_MASK) == State ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS KcsReadByte(IN CONST KCS_INTERFACE *Kcs, OUT UINT8 *Byte) {
  const EFI_STATUS Result = KcsWaitObfSet(Kcs);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  *Byte = KcsReadData(Kcs);
  return EFI_SUCCESS;
}

VOID KcsClearObf(IN CONST KCS_INTERFACE *Kcs) {
  if ((KcsReadStatus(Kcs) & KCS_STATUS_OBF) != 0) {
    KcsReadData(Kcs);
  }
}
