// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform setting that lets the metric-check run go: PCD token 39 = 11.
#pragma once
#include "Uefi/UefiBaseType.h"

constexpr UINTN kPcdGateToken = 39;
constexpr UINT8 kPcdGateValue = 11;

/**
  Replaces the firmware's PCD protocol interface with one that answers
  GetSize(39) with 1 and Get8(39) with 11 and passes every other call to the
  firmware's own. Drivers
  that located the protocol earlier keep the firmware's interface.

  @retval EFI_SUCCESS  The interface is replaced.
  @retval other        The PCD protocol is not there, or it could not be
                       reinstalled.
**/
EFI_STATUS InstallPcdGate(VOID);
