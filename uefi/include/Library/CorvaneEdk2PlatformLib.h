// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The C seam between the drivers' C++ code and the platform's MdePkg library
  classes in an EDK II build: the run's gate through PcdLib, and logging and
  assertions through DebugLib. The C++ code sees only these functions, so no
  MdePkg name meets the project's own UEFI layer in one translation unit.

  Included from C (the library instance, MdePkg's types) and from C++ (the
  project's UEFI layer, the same types and calling convention). The seam's
  header is the project's (here, beside the DebugLib.h that calls it); its
  implementation is CorvanePkg's library of that name
  (edk2/CorvanePkg/Library/CorvaneEdk2PlatformLib), the only one.
**/
#ifndef CORVANE_EDK2_PLATFORM_LIB_H_
#define CORVANE_EDK2_PLATFORM_LIB_H_

#ifdef __cplusplus
extern "C" {
#endif

/**
  Reads the run's gate, PcdCorvaneRunGate, through PcdLib: the token number
  the build gave the PCD, read through PCD_PROTOCOL.

  @return The gate's value; the run goes on only when it is 11.
**/
UINT8
EFIAPI
CorvaneEdk2RunGateValue (
  VOID
  );

/**
  Whether the platform's DebugLib prints at all (PcdDebugPropertyMask).

  @retval TRUE   DEBUG_PROPERTY_DEBUG_PRINT_ENABLED is set.
  @retval FALSE  Prints are off.
**/
BOOLEAN
EFIAPI
CorvaneEdk2DebugPrintEnabled (
  VOID
  );

/**
  Whether a message of this level passes the platform's level mask
  (PcdDebugPrintErrorLevel, or what the platform's DebugLib decides).

  @param[in] ErrorLevel  Level bits of the message.

  @retval TRUE   The message is printed.
  @retval FALSE  It is not.
**/
BOOLEAN
EFIAPI
CorvaneEdk2DebugPrintLevelEnabled (
  IN UINTN  ErrorLevel
  );

/**
  Hands one finished message to the platform's DebugLib, which sends it to
  its sink if the level passes its mask.

  @param[in] ErrorLevel  Level bits of the message.
  @param[in] Message     The message, NUL-terminated, already formatted.
**/
VOID
EFIAPI
CorvaneEdk2DebugPrint (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Message
  );

/**
  Whether the platform's DebugLib checks assertions (PcdDebugPropertyMask).

  @retval TRUE   DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED is set.
  @retval FALSE  Assertions are off.
**/
BOOLEAN
EFIAPI
CorvaneEdk2DebugAssertEnabled (
  VOID
  );

/**
  Reports a failed assertion to the platform's DebugLib, which then does what
  the platform's PcdDebugPropertyMask asks (breakpoint, dead loop or return).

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
  );

#ifdef __cplusplus
}
#endif

#endif
