// SPDX-License-Identifier: BSD-2-Clause-Patent
// Processor I/O: port input and output, and the RDRAND instruction.
#pragma once
#include "Uefi/UefiBaseType.h"

UINT8 IoWrite8(IN UINTN Port, IN UINT8 Value);
UINT8 IoRead8(IN UINTN Port);
// One RDRAND attempt; TRUE when the processor delivered a number.
BOOLEAN AsmRdRand32(OUT UINT32 *Rand);
// TRUE when the processor reports RDRAND (CPUID leaf 1, ECX bit 30). Without
// it AsmRdRand32 delivers nothing instead of raising #UD.
BOOLEAN RdRandIsSupported(VOID);
