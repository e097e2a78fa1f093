// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host flavour only: the places where the base library reaches the
// platform without a UEFI service. The emulator defines them (and exports
// them to the driver modules it loads).
#pragma once
#include "Uefi/UefiBaseType.h"

#if !defined(CORVANE_FIRMWARE)
extern "C" {
VOID EmuDebugWrite(UINTN Level, CONST CHAR8 *Message, UINTN Length);
VOID EmuIoWrite8(UINT16 Port, UINT8 Value);
UINT8 EmuIoRead8(UINT16 Port);
BOOLEAN EmuRdRand32(UINT32 *Value);
}
#endif
