// SPDX-License-Identifier: BSD-2-Clause-Patent
// The run's gate: the platform setting that lets the run go ahead.
#include "bmc/LocateInterface.h"
#include "Protocol/Pcd.h"
#include "run/MetricRun.h"

#if defined(CORVANE_EDK2)
// Built as an EDK II module, the package's own gate PCD is read, through the
// token number the platform build gave it (PcdLib and AutoGen, in C).
#include "Library/CorvaneEdk2PlatformLib.h"

/**
  Reads the run's gate, the package's gate PCD.

  @param[out] GateOpen  TRUE when the PCD reads 11.

  @retval EFI_SUCCESS  *GateOpen set from the PCD.
**/
EFI_STATUS ReadMetricRunGate(OUT BOOLEAN *GateOpen) {
  *GateOpen = CorvaneEdk2RunGateValue() == METRIC_RUN_GATE_OPEN;
  return EFI_SUCCESS;
}
#else
/**
  Reads the run's gate, PCD token 39, through the PCD protocol.

  Token 39 is the gate only on a platform that made it a one-byte PCD. On
  another one the number belongs to some other PCD, often wider: an 8-bit
  read of it would assert in a PCD driver that checks sizes, or answer the
  low byte of an unrelated value and open the gate by accident. So the size
  is asked first, and a token that is not one byte keeps the gate closed,
  just as a value other than 11 does.

  @param[out] GateOpen  TRUE when the token is one byte and reads 11.

  @retval EFI_SUCCESS  *GateOpen set from the token.
  @retval other        The PCD protocol could not be located; *GateOpen is
                       FALSE.
**/
EFI_STATUS ReadMetricRunGate(OUT BOOLEAN *GateOpen) {
  *GateOpen = FALSE;
  PCD_PROTOCOL *Pcd;
  EFI_STATUS Status = LocateInterface(&gPcdProtocolGuid, (VOID **)&Pcd);
  // Without the PCD protocol the setting cannot be known; the gate stays
  // closed, as for any value other than 11.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Pcd->GetSize(METRIC_RUN_GATE_TOKEN) != sizeof(UINT8)) {
    return EFI_SUCCESS;
  }
  *GateOpen = Pcd->Get8(METRIC_RUN_GATE_TOKEN) == METRIC_RUN_GATE_OPEN;
  return EFI_SUCCESS;
}
#endif
