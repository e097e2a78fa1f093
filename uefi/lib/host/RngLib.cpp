// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host flavour of the random-number library: the emulator supplies the
// numbers, which a test can set.
#include "Library/DebugLib.h"
#include "Library/HostHooks.h"
#include "Library/RngLib.h"

/**
  One RDRAND attempt on the emulated processor.

  @param[out] Rand  Receives the number on success.

  @retval TRUE   A number was delivered.
  @retval FALSE  The source had none this time.
**/
BOOLEAN GetRandomNumber32(OUT UINT32 *Rand) { return EmuRdRand32(Rand); }

/**
  The emulated processor always implements RDRAND; a test models a failing
  source through the numbers it supplies.

  @retval TRUE  Always.
**/
BOOLEAN RdRandIsSupported(VOID) { return TRUE; }

/**
  The library's start-up check; the emulated processor has RDRAND.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS RngLibConstructor(VOID) {
  ASSERT(RdRandIsSupported());
  return EFI_SUCCESS;
}
