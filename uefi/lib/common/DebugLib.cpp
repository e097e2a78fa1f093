// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug print with a level mask, and the assertion report.
#include "Library/DebugLib.h"
#include "Library/PrintLib.h"

/**
  Formats one message and hands it to the platform's debug-print service when
  its level passes DEBUG_PRINT_LEVEL_MASK. Messages longer than
  MAX_DEBUG_MESSAGE_LENGTH - 1 characters are cut.

  @param[in] ErrorLevel  Level bits of the message (DEBUG_INFO, DEBUG_ERROR, ...).
  @param[in] Format      Format string.
  @param[in] ...         The arguments.
**/
VOID DebugPrint(IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...) {
  if ((ErrorLevel & DEBUG_PRINT_LEVEL_MASK) == 0) {
    return;
  }
  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = AsciiVSPrint(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  PlatformDebugWrite(ErrorLevel, Buffer, Length);
}

/**
  Reports a failed assertion at DEBUG_ERROR. It does not halt: as in a release
  build, execution goes on after the report.

  @param[in] FileName     Source file of the assertion.
  @param[in] LineNumber   Line of the assertion.
  @param[in] Description  The asserted expression.
**/
VOID DebugAssert(IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description) {
  DebugPrint(DEBUG_ERROR, "ASSERT %a(%d): %a\n", FileName, (INT32)LineNumber, Description);
}
