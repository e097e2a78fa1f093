// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host flavour of the debug-print service: the emulator records each message
// with its level.
#include "Library/DebugLib.h"
#include "Library/HostHooks.h"

/**
  Hands one formatted message to the emulator.

  @param[in] ErrorLevel  Level bits of the message.
  @param[in] Message     The characters (not necessarily NUL-terminated).
  @param[in] Length      Number of characters.
**/
VOID PlatformDebugWrite(IN UINTN ErrorLevel, IN CONST CHAR8 *Message, IN UINTN Length) {
  EmuDebugWrite(ErrorLevel, Message, Length);
}
