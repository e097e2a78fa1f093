// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Logging and assertions in an EDK II build: the platform's DebugLib decides
  the level mask, the sink and what a failed assertion does.

  The drivers format each message with the project's own formatter (the
  conversions their log texts are written for) and hand the finished text
  over with "%a": MdePkg's PrintLib reads some conversions differently (%x is
  upper-case hex there, %p and an unnamed %r are not zero-padded), and a
  finished text cannot be misread.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include "Library/CorvaneEdk2PlatformLib.h"

/**
  Whether the platform's DebugLib prints at all.

  @retval TRUE   Prints are on.
  @retval FALSE  They are off.
**/
BOOLEAN
EFIAPI
CorvaneEdk2DebugPrintEnabled (
  VOID
  )
{
  return DebugPrintEnabled ();
}

/**
  Whether a message of this level passes the platform's mask.

  @param[in] ErrorLevel  Level bits of the message.

  @retval TRUE   It is printed.
  @retval FALSE  It is not.
**/
BOOLEAN
EFIAPI
CorvaneEdk2DebugPrintLevelEnabled (
  IN UINTN  ErrorLevel
  )
{
  return DebugPrintLevelEnabled (ErrorLevel);
}

/**
  Prints one finished message through the platform's DebugLib.

  @param[in] ErrorLevel  Level bits of the message.
  @param[in] Message     The message.
**/
VOID
EFIAPI
CorvaneEdk2DebugPrint (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Message
  )
{
  DebugPrint (ErrorLevel, "%a", Message);
}

/**
  Whether the platform's DebugLib checks assertions.

  @retval TRUE   Assertions are on.
  @retval FALSE  They are off.
**/
BOOLEAN
EFIAPI
CorvaneEdk2DebugAssertEnabled (
  VOID
  )
{
  return DebugAssertEnabled ();
}

/**
  Reports a failed assertion through the platform's DebugLib.

  @param[in] FileName     Source file of the assertion.
  @param[in] LineNumber   Its line.
  @param[in] Description  The asserted expression.
**/
VOID
EFIAPI
CorvaneEdk2DebugAssert (
  IN CONST CHAR8  *FileName,
  IN UINTN        LineNumber,
  IN CONST CHAR8  *Description
  )
{
  DebugAssert (FileName, LineNumber, Description);
}
