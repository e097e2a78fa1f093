// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bounded ASCII formatter with the conversions of UEFI firmware's print
// library. %x prints lower-case hex digits and %X upper-case ones, as the
// drivers' log texts show them (a response code 0x14C logs as "14c"); %X also
// pads with zeros to its width. Line ends in the format are copied as they stand, so a
// "\n" and a "\r\n" stay distinguishable in the log.
#include "Library/PrintLib.h"

namespace {

constexpr UINT32 LEFT_JUSTIFY = 0x01;
constexpr UINT32 PREFIX_SIGN = 0x02;
constexpr UINT32 PREFIX_BLANK = 0x04;
constexpr UINT32 PREFIX_ZERO = 0x08;
constexpr UINT32 COMMA_TYPE = 0x10;
constexpr UINT32 LONG_TYPE = 0x20;
constexpr UINT32 PRECISION = 0x40;

// The flag characters and the flag each sets.
struct FLAG_CHARACTER {
  CHAR8 Character;
  UINT8 Flag;
};

constexpr FLAG_CHARACTER mFlagCharacters[] = {
    {'-', LEFT_JUSTIFY}, {'+', PREFIX_SIGN}, {' ', PREFIX_BLANK},
    {',', COMMA_TYPE},   {'l', LONG_TYPE},   {'L', LONG_TYPE},
};

// Widths and precisions above this are clamped; no buffer is that large.
constexpr UINTN MAX_FIELD = 0x100000;

constexpr CHAR8 mHexDigits[] = "0123456789ABCDEF";
constexpr CHAR8 mNullString[] = "<null string>";

// The caller's buffer: characters go to Next, up to End where the NUL goes.
struct OUTPUT_BUFFER {
  CHAR8 *Next;
  CHAR8 *End;
};

/**
  Appends Repeat copies of a character, stopping when the buffer is full.

  @param[in,out] Out     Output buffer.
  @param[in]     C       Character.
  @param[in]     Repeat  Number of copies.
**/
VOID PutRepeat(OUTPUT_BUFFER *Out, CHAR8 C, UINTN Repeat) {
  while (Repeat > 0 && Out->Next < Out->End) {
    *Out->Next++ = C;
    Repeat--;
  }
}

/**
  Reads one character of a string of either width.

  @param[in] Body   The string.
  @param[in] Wide   TRUE for CHAR16 characters.
  @param[in] Index  Character index.

  @return The character.
**/
CHAR16 CharAt(CONST VOID *Body, BOOLEAN Wide, UINTN Index) {
  return Wide ? static_cast<CONST CHAR16 *>(Body)[Index] : (UINT8) static_cast<CONST CHAR8 *>(Body)[Index];
}

}  // namespace

/**
  Formats into a buffer from a variable argument list.

  @param[out] StartOfBuffer  Output buffer; NULL writes nothing.
  @param[in]  BufferSize     Size of the buffer in bytes. At most
                             BufferSize - 1 characters and a NUL are written;
                             0 writes nothing.
  @param[in]  FormatString   Format; NULL gives an empty string.
  @param[in]  Marker         The arguments, taken from the list as they are
                             used (the caller only ends the list after).

  @return The number of characters written, without the NUL.
**/
UINTN AsciiVSPrint(OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker) {
  if (StartOfBuffer == NULL || BufferSize == 0) {
    return 0;
  }
  OUTPUT_BUFFER Out = {StartOfBuffer, StartOfBuffer + BufferSize - 1};
  if (FormatString == NULL) {
    StartOfBuffer[0] = '\0';
    return 0;
  }

  CONST CHAR8 *Format = FormatString;
  while (*Format != '\0' && Out.Next < Out.End) {
    if (*Format != '%') {
      PutRepeat(&Out, *Format++, 1);
      continue;
    }
    Format++;

    // Number holds the width until a '.' is seen, then the precision.
    UINT32 Flags = 0;
    UINTN Width = 0;
    UINTN Number = 0;
    for (;; Format++) {
      CHAR8 C = *Format;
      UINT32 Flag = 0;
      for (CONST FLAG_CHARACTER &Entry : mFlagCharacters) {
        if (Entry.Character == C) {
          Flag = Entry.Flag;
          break;
        }
      }
      if (Flag != 0) {
        Flags |= Flag;
        continue;
      }
      if (C == '.') {
        if ((Flags & PRECISION) == 0) {
          Width = Number;
        }
        Flags |= PRECISION;
        Number = 0;
        continue;
      }
      INT64 Value;
      if (C == '*') {
        Value = VA_ARG(Marker, INT32);
        // A negative width means '-'; a negative precision counts as 0.
        if (Value < 0) {
          if ((Flags & PRECISION) == 0) {
            Flags |= LEFT_JUSTIFY;
            Value = -Value;
          } else {
            Value = 0;
          }
        }
      } else if (C >= '0' && C <= '9') {
        // A '0' before any width digit is the zero-padding flag.
        if (C == '0' && (Flags & PRECISION) == 0 && Number == 0) {
          Flags |= PREFIX_ZERO;
        }
        Value = (INT64)(Number * 10) + (C - '0');
      } else {
        break;
      }
      Number = (UINTN)Value > MAX_FIELD ? MAX_FIELD : (UINTN)Value;
    }
    // The precision counts only with PRECISION set.
    UINTN Precision = Number;
    if ((Flags & PRECISION) == 0) {
      Width = Number;
    }

    CHAR8 Conversion = *Format;
    if (Conversion == '\0') {
      break;
    }
    Format++;

    // The field: blank padding to the width on the left (or on the right
    // with LEFT_JUSTIFY), the sign, Zeros zeros and Length characters of Body
    // (CHAR16 ones narrowed to their low byte). A number's digits are written
    // from the end of Digits: 20 decimal digits and 6 separators at most.
    CHAR8 Digits[32];
    CONST VOID *Body = NULL;
    BOOLEAN Wide = FALSE;
    CHAR8 Sign = 0;
    UINT64 Value = 0;
    UINT32 Radix = 0;  // 0 for a string
    CHAR8 LowerCase = 0;
    switch (Conversion) {
      case 'd':
      case 'i': {
        INT64 Signed = (Flags & LONG_TYPE) != 0 ? VA_ARG(Marker, INT64) : (INT64)VA_ARG(Marker, INT32);
        Sign = Signed < 0 ? '-' : (Flags & PREFIX_SIGN) != 0 ? '+' : (Flags & PREFIX_BLANK) != 0 ? ' ' : 0;
        Value = Signed < 0 ? (UINT64)0 - (UINT64)Signed : (UINT64)Signed;
        Radix = 10;
        break;
      }
      case 'u':
      case 'x':
      case 'X':
        Value = (Flags & LONG_TYPE) != 0 ? VA_ARG(Marker, UINT64) : (UINT64)VA_ARG(Marker, UINT32);
        Radix = Conversion == 'u' ? 10 : 16;
        if (Conversion == 'X') {
          Flags |= PREFIX_ZERO;
        } else if (Conversion == 'x') {
          // Letters become lower case with bit 5; digits already have it.
          LowerCase = 0x20;
        }
        break;
      case 'c':
        Digits[0] = (CHAR8)VA_ARG(Marker, INT32);
        Body = Digits;
        Flags |= PRECISION;
        Precision = 1;
        break;
      case 'a':
        Body = VA_ARG(Marker, CONST CHAR8 *);
        break;
      case 's':
        Body = VA_ARG(Marker, CONST CHAR16 *);
        Wide = TRUE;
        break;
      case 'p':
      case 'r':
        Value = Conversion == 'p' ? (UINT64)(UINTN)VA_ARG(Marker, VOID *) : VA_ARG(Marker, EFI_STATUS);
        // Neither takes a precision.
        Flags &= ~PRECISION;
        Body = Conversion == 'r' ? EfiStatusName(Value) : NULL;
        if (Body == NULL) {
          // %p, and a status without a name: 16 upper-case hex digits, or
          // more to fill a wider field.
          Flags |= PREFIX_ZERO;
          Width = Width > 16 ? Width : 16;
          Radix = 16;
        }
        break;
      default:
        // "%%" and any unknown conversion print the character itself.
        PutRepeat(&Out, Conversion, 1);
        continue;
    }

    UINTN Length = 0;
    UINTN Zeros = 0;
    if (Radix == 0) {
      // A string: at most the precision's characters when PRECISION is set.
      if (Body == NULL) {
        Body = mNullString;
        Wide = FALSE;
      }
      while (((Flags & PRECISION) == 0 || Length < Precision) && CharAt(Body, Wide, Length) != 0) {
        Length++;
      }
    } else {
      // A number: its digits from the last one, with COMMA_TYPE a separator
      // before each group of three decimal digits.
      CHAR8 *First = Digits + sizeof(Digits);
      UINTN Grouped = 0;
      BOOLEAN Commas = (Flags & COMMA_TYPE) != 0 && Radix == 10;
      do {
        if (Grouped == 3 && Commas) {
          *--First = ',';
          Grouped = 0;
        }
        *--First = (CHAR8)(mHexDigits[Value % Radix] | LowerCase);
        Value /= Radix;
        Grouped++;
      } while (Value != 0);
      Body = First;
      Length = (UINTN)(Digits + sizeof(Digits) - First);
      // Zeros up to the precision, or up to the width with PREFIX_ZERO.
      UINTN Used = (Sign != 0 ? 1 : 0) + Length;
      if ((Flags & PRECISION) != 0) {
        Zeros = Precision > Length ? Precision - Length : 0;
      } else if ((Flags & (PREFIX_ZERO | LEFT_JUSTIFY)) == PREFIX_ZERO && Width > Used) {
        Zeros = Width - Used;
      }
    }

    UINTN Used = (Sign != 0 ? 1 : 0) + Zeros + Length;
    UINTN Pad = Width > Used ? Width - Used : 0;
    // The blank padding goes after the field with LEFT_JUSTIFY.
    UINTN PadBefore = (Flags & LEFT_JUSTIFY) != 0 ? 0 : Pad;
    PutRepeat(&Out, ' ', PadBefore);
    PutRepeat(&Out, Sign, Sign != 0 ? 1 : 0);
    PutRepeat(&Out, '0', Zeros);
    for (UINTN Index = 0; Index < Length; Index++) {
      PutRepeat(&Out, (CHAR8)CharAt(Body, Wide, Index), 1);
    }
    PutRepeat(&Out, ' ', Pad - PadBefore);
  }

  *Out.Next = '\0';
  return (UINTN)(Out.Next - StartOfBuffer);
}

/**
  Formats into a buffer.

  @param[out] StartOfBuffer  Output buffer; NULL writes nothing.
  @param[in]  BufferSize     Size of the buffer in bytes (see AsciiVSPrint).
  @param[in]  FormatString   Format; NULL gives an empty string.
  @param[in]  ...            The arguments.

  @return The number of characters written, without the NUL.
**/
UINTN AsciiSPrint(OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = AsciiVSPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Count;
}
