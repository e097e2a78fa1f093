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
  One RDRAND attempt.

  @param[out] Rand  Receives the number on success.

  @retval TRUE   The processor delivered a number (carry set).
  @retval FALSE  It had none this time; *Rand is not meaningful.
**/
BOOLEAN AsmRdRand32(OUT UINT32 *Rand) {
  unsigned int Value = 0;
  BOOLEAN Ok = __builtin_ia32_rdrand32_step(&Value) != 0 ? TRUE : FALSE;
  if (Ok) {
    *Rand = Value;
  }
  return Ok;
}
