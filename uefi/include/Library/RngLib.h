// SPDX-License-Identifier: BSD-2-Clause-Patent
// Hardware random numbers through the platform's random-number library. In
// an EDK II build that is the platform's RngLib instance (Library/
// LibraryClass.h), which decides where the numbers come from and what it
// checks at start-up; the project's own flavours take them from RDRAND.
#pragma once
#include "Library/LibraryClass.h"
#include "Uefi/UefiBaseType.h"

CORVANE_LIBRARY_CLASS_BEGIN
// One 32-bit number; TRUE when the library delivered one.
BOOLEAN CORVANE_LIBRARY_CLASS_API GetRandomNumber32(OUT UINT32 *Rand);
CORVANE_LIBRARY_CLASS_END

#if defined(CORVANE_EDK2)
// The platform's RngLib instance runs its own constructor before the
// driver's entry (AutoGen's constructor list).
inline EFI_STATUS RngLibConstructor(VOID) { return EFI_SUCCESS; }
#else
// The project's library's start-up check, run from the driver's entry: it
// asserts that the processor reports RDRAND. GetRandomNumber32 delivers
// nothing, instead of raising #UD, on a processor without it.
EFI_STATUS RngLibConstructor(VOID);
// TRUE when the processor reports RDRAND (CPUID leaf 1, ECX bit 30).
BOOLEAN RdRandIsSupported(VOID);
#endif
