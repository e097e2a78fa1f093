// SPDX-License-Identifier: BSD-2-Clause-Patent
// Lengths of NUL-terminated ASCII and UCS-2 strings.
#include "Library/PrintLib.h"

/**
  Counts the characters of an ASCII string.

  @param[in] String  NUL-terminated string, or NULL.

  @return Characters before the NUL; 0 for NULL.
**/
UINTN AsciiStrLen(IN CONST CHAR8 *String) {
  UINTN Length = 0;
  if (String != NULL) {
    while (String[Length] != '\0') {
      Length++;
    }
  }
  return Length;
}

/**
  Counts the characters of an ASCII string, reading at most MaxSize bytes.

  @param[in] String   String, or NULL.
  @param[in] MaxSize  Most bytes to read.

  @return Characters before the first NUL, or MaxSize when none is found
          within MaxSize bytes; 0 for NULL.
**/
UINTN AsciiStrnLenS(IN CONST CHAR8 *String, IN UINTN MaxSize) {
  UINTN Length = 0;
  if (String != NULL) {
    while (Length < MaxSize && String[Length] != '\0') {
      Length++;
    }
  }
  return Length;
}

/**
  Counts the characters of a UCS-2 string.

  @param[in] String  NUL-terminated string, or NULL.

  @return Characters before the NUL; 0 for NULL.
**/
UINTN StrLen(IN CONST CHAR16 *String) {
  UINTN Length = 0;
  if (String != NULL) {
    while (String[Length] != 0) {
      Length++;
    }
  }
  return Length;
}
