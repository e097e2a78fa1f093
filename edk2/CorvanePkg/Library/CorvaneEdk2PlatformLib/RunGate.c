// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The run's gate in an EDK II build: the package's own PCD, by the number the
  build gave it.
**/
#include <Uefi.h>
#include <Library/PcdLib.h>
#include "Library/CorvaneEdk2PlatformLib.h"

/**
  Reads PcdCorvaneRunGate through PcdLib (for a Dynamic PCD, LibPcdGet8 of
  the token number AutoGen assigned, through PCD_PROTOCOL).

  @return The gate's value.
**/
UINT8
EFIAPI
CorvaneEdk2RunGateValue (
  VOID
  )
{
  return PcdGet8 (PcdCorvaneRunGate);
}
