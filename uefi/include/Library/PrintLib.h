// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bounded ASCII formatting, UEFI style.
//
// Conversions: %a (CHAR8 string), %s (CHAR16 string), %c, %d/%i (INT32, or
// INT64 with l/ll), %u, %x/%X (UINT32, or UINT64 with l/ll), %p, %r (the
// status name the way UEFI firmware prints it: "Success", "Not Found", ...),
// %% ; flags '0', '-', ' ', '+', ','; a width, and '*' for a width argument.
// %x prints lower-case hex digits, %X upper-case; %X also pads with zeros to its
// width ("%8X" is "%08X"). A precision ("%.20a") bounds the characters a
// string conversion reads. Line ends in the format are copied unchanged.
// The output is always NUL-terminated and holds at most BufferSize - 1
// characters; the result is the number of characters written without the NUL.
#pragma once
#include "Uefi/UefiBaseType.h"

typedef __builtin_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) __builtin_va_arg(Marker, TYPE)
#define VA_END(Marker) __builtin_va_end(Marker)
#define VA_COPY(Dest, Start) __builtin_va_copy(Dest, Start)

UINTN AsciiSPrint(OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...);
UINTN AsciiVSPrint(OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker);

// The name "%r" prints for a status; NULL for a code it does not know.
CONST CHAR8 *EfiStatusName(IN EFI_STATUS Status);

UINTN AsciiStrLen(IN CONST CHAR8 *String);
UINTN AsciiStrnLenS(IN CONST CHAR8 *String, IN UINTN MaxSize);
UINTN StrLen(IN CONST CHAR16 *String);
