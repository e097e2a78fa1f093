// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware flavour of port output and RDRAND: the processor instructions.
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

/**
  Asks the processor whether it implements RDRAND.

  @retval TRUE   CPUID leaf 1 reports RDRAND (ECX bit 30).
  @retval FALSE  It does not; executing RDRAND would fault.
**/
BOOLEAN RdRandIsSupported(VOID) {
  UINT32 Eax = 1, Ebx = 0, Ecx = 0, Edx = 0;
  __asm__ __volatile__("cpuid" : "+a"(Eax), "=b"(Ebx), "+c"(Ecx), "=d"(Edx));
  return (Ecx & (1u << 30)) != 0 ? TRUE : FALSE;
}

/**
  One RDRAND attempt; none on a processor without the instruction.

  @param[out] Rand  Receives the number on success.

  @retval TRUE   The processor delivered a number (carry set).
  @retval FALSE  It had none this time; *Rand is not meaningful.
**/
BOOLEAN AsmRdRand32(OUT UINT32 *Rand) {
  if (!RdRandIsSupported()) {
    return FALSE;
  }
  unsigned int Value = 0;
  BOOLEAN Ok = __builtin_ia32_rdrand32_step(&Value) != 0 ? TRUE : FALSE;
  if (Ok) {
    *Rand = Value;
  }
  return Ok;
}
