// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host flavour of port input and output: the emulator records port writes
// and supplies the bytes a test sets for reads.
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
