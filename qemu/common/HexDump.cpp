// SPDX-License-Identifier: BSD-2-Clause-Patent
// Hex lines of a byte range.
#include "HexDump.h"

#include "Library/DebugLib.h"

VOID PrintHexDump(IN CONST CHAR8 *Format, IN CONST CHAR8 *Name, IN CONST VOID *Data, IN UINTN Size) {
  constexpr CHAR8 kDigits[] = "0123456789abcdef";
  CONST UINT8 *Bytes = (CONST UINT8 *)Data;
  for (UINTN Offset = 0; Offset < Size; Offset += kHexDumpLineBytes) {
    // Two digits for each byte and the terminator: 97 characters for a full line of 48 bytes.
    CHAR8 Hex[2 * kHexDumpLineBytes + 1];
    // The last line takes what is left: 100 bytes give lines at offsets 0, 48 and 96, the last
    // with 4 bytes.
    UINTN Count = Size - Offset < kHexDumpLineBytes ? Size - Offset : kHexDumpLineBytes;
    for (UINTN Index = 0; Index < Count; Index++) {
      Hex[2 * Index] = kDigits[Bytes[Offset + Index] >> 4];
      Hex[2 * Index + 1] = kDigits[Bytes[Offset + Index] & 0x0F];
    }
    Hex[2 * Count] = '\0';
    DEBUG((DEBUG_INFO, Format, Name, (INT32)Offset, Hex));
  }
}
