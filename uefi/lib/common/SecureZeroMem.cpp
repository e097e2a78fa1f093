// SPDX-License-Identifier: BSD-2-Clause-Patent
// The clearing of secrets, in every build (EDK II's BaseMemoryLib has none).
#include "Library/BaseMemoryLib.h"

/**
  Clears a buffer through volatile stores, so the clearing of a secret that is
  never read again cannot be optimised away.

  @param[out] Buffer  Buffer to clear.
  @param[in]  Length  Number of bytes.
**/
VOID SecureZeroMem(OUT VOID *Buffer, IN UINTN Length) {
  volatile UINT8 *Bytes = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = 0;
  }
}
