// SPDX-License-Identifier: BSD-2-Clause-Patent
// The run's gate: PCD token 39 must read 11.
#include "bmc/LocateInterface.h"
#include "Protocol/Pcd.h"
#include "run/MetricRun.h"

/**
  Reads the run's gate, PCD token 39, through the PCD protocol.

  @param[out] GateOpen  TRUE when the token reads 11.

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
  *GateOpen = Pcd->Get8(METRIC_RUN_GATE_TOKEN) == METRIC_RUN_GATE_OPEN;
  return EFI_SUCCESS;
}
