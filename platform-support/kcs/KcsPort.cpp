// SPDX-License-Identifier: BSD-2-Clause-Patent
// KCS register access and the bounded waits on IBF and OBF.
#include "kcs/KcsPort.h"

#include "Library/IoLib.h"
#include "Library/UefiLib.h"
#include "kcs/KcsRegisters.h"

#if !defined(CORVANE_FIRMWARE)
// The emulator answers port reads of the host flavour (emulator/core).
extern "C" UINT8 EmuIoRead8(UINT16 Port);
#endif

namespace {

/**
  Reads one byte from an I/O port (IN AL, DX).

  @param[in] Port  Port number.

  @return The byte read.
**/
UINT8 PortRead8(IN UINT16 Port) {
#if defined(CORVANE_FIRMWARE)
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
#else
  return EmuIoRead8(Port);
#endif
}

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

UINT8 KcsReadStatus(IN CONST KCS_INTERFACE *Kcs) { return PortRead8(Kcs->CommandStatusPort); }

UINT8 KcsReadData(IN CONST KCS_INTERFACE *Kcs) { return PortRead8(Kcs->DataPort); }

VOID KcsWriteData(IN CONST KCS_INTERFACE *Kcs, IN UINT8 Value) { IoWrite8(Kcs->DataPort, Value); }

VOID KcsWriteCommand(IN CONST KCS_INTERFACE *Kcs, IN UINT8 Value) { IoWrite8(Kcs->CommandStatusPort, Value); }

EFI_STATUS KcsWaitIbfClear(IN CONST KCS_INTERFACE *Kcs, OUT UINT8 *Status) {
  return WaitStatus(Kcs, KCS_STATUS_IBF, 0, Status);
}

EFI_STATUS KcsWaitObfSet(IN CONST KCS_INTERFACE *Kcs) {
  UINT8 Status;
  return WaitStatus(Kcs, KCS_STATUS_OBF, KCS_STATUS_OBF, &Status);
}

VOID KcsClearObf(IN CONST KCS_INTERFACE *Kcs) {
  if ((KcsReadStatus(Kcs) & KCS_STATUS_OBF) != 0) {
    KcsReadData(Kcs);
  }
}
