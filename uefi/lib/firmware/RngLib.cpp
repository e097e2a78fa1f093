// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware flavour of the random-number library: RDRAND, checked with CPUID.
#include "Library/DebugLib.h"
#include "Library/RngLib.h"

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
BOOLEAN GetRandomNumber32(OUT UINT32 *Rand) {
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

/**
  The library's start-up check: asserts that the processor reports RDRAND.
  Without it the run still works, through the TPM's random numbers.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS RngLibConstructor(VOID) {
  ASSERT(RdRandIsSupported());
  return EFI_SUCCESS;
}
