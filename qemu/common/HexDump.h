// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bytes on the debug console as hex lines the boot test reassembles.
#pragma once
#include "Uefi/UefiBaseType.h"

// Bytes per line of a dump.
constexpr UINTN kHexDumpLineBytes = 48;

/**
  Prints Data as consecutive lines of Format, each with the dump's name, the
  offset of its first byte and up to kHexDumpLineBytes bytes in lower-case
  hex. Format takes "%a", "%d", "%a" in that order.

  @param[in] Format  The line format.
  @param[in] Name    The dump's name.
  @param[in] Data    The bytes.
  @param[in] Size    Their number.
**/
VOID PrintHexDump(IN CONST CHAR8 *Format, IN CONST CHAR8 *Name, IN CONST VOID *Data, IN UINTN Size);
