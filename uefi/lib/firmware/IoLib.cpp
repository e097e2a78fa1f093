// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware flavour of port input and output: the processor instructions.
#include "Library/IoLib.h"

/**
  Writes one byte to an I/O port (OUT DX, AL).

  @param[in] Port   Port number (16-bit I/O space).
  @param[in] Value  Byte to write.

  @return Value.
**/
UINT8 IoWrite8(IN UINTN Port, IN UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"((UINT16)Port) : "memory");
  return Value;
}

/**
  Reads one byte from an I/O port (IN AL, DX).

  @param[in] Port  Port number (16-bit I/O space).

  @return The byte read.
**/
UINT8 IoRead8(IN UINTN Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"((UINT16)Port) : "memory");
  return Value;
}
