// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware flavour of the debug-print service: the QEMU/OVMF debug console
// at I/O port 0x402.
#include "Library/DebugLib.h"
#include "Library/IoLib.h"

namespace {
constexpr UINT16 DEBUG_CONSOLE_PORT = 0x402;
}

/**
  Writes one formatted message to the debug console, a byte at a time.

  @param[in] ErrorLevel  Level bits of the message (the console has no levels).
  @param[in] Message     The characters.
  @param[in] Length      Number of characters.
**/
VOID PlatformDebugWrite(IN UINTN ErrorLevel, IN CONST CHAR8 *Message, IN UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    IoWrite8(DEBUG_CONSOLE_PORT, (UINT8)Message[Index]);
  }
}
