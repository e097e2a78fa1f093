// SPDX-License-Identifier: BSD-2-Clause-Patent
// The test-only drivers' debug-print service: their lines go straight to the
// debug console, so they appear whether or not a status-code handler runs.
#include "DebugConsole.h"
#include "Library/DebugLib.h"
#include "PortIo.h"

VOID DebugConsoleWrite(IN CONST CHAR8 *Text, IN UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    PortWrite8(kDebugConsolePort, (UINT8)Text[Index]);
  }
}

/**
  Writes one formatted message to the debug console.

  @param[in] ErrorLevel  Level bits of the message (the console has no levels).
  @param[in] Message     The characters.
  @param[in] Length      Number of characters.
**/
VOID PlatformDebugWrite(IN UINTN ErrorLevel, IN CONST CHAR8 *Message, IN UINTN Length) {
  (VOID) ErrorLevel;
  DebugConsoleWrite(Message, Length);
}
