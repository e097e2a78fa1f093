// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host flavour of port output and RDRAND: the emulator records port writes
// and supplies random numbers a test can set.
#include "Library/HostHooks.h"
#include "Library/IoLib.h"

/**
  Writes one byte to an I/O port of the emulated platform.

  @param[in] Port   Port number (16-bit I/O space).
  @param[in] Value  Byte to write.

  @return Value.
**/
UINT8 IoWrite8(IN UINTN Port, IN UINT8 Value) {
  EmuIoWrite8((UINT16)Port, Value);
  return Value;
}

/**
  Reads one byte from an I/O port of the emulated platform.

  @param[in] Port  Port number (16-bit I/O space).

  @return The byte read.
**/
UINT8 IoRead8(IN UINTN Port) { return EmuIoRead8((UINT16)Port); }

/**
  One RDRAND attempt on the emulated processor.

  @param[out] Rand  Receives the number on success.

  @retval TRUE   A number was delivered.
  @retval FALSE  The source had none this time.
**/
BOOLEAN AsmRdRand32(OUT UINT32 *Rand) { return EmuRdRand32(Rand); }

/**
  The emulated processor always implements RDRAND; a test models a failing
  source through the numbers it supplies.

  @retval TRUE  Always.
**/
BOOLEAN RdRandIsSupported(VOID) { return TRUE; }
