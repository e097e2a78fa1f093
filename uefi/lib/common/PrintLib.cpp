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
constexpr UINT32 LOWER_CASE_HEX = 0x80;

// Widths and precisions above this are clamped; no buffer is that large.
constexpr UINTN MAX_FIELD = 0x100000;

constexpr CHAR8 mHexDigits[] = "0123456789ABCDEF";
constexpr CHAR8 mNullString[] = "<null string>";

// The caller's buffer (at most Limit characters, the NUL added at the end)
// and the conversion being formatted. Kept together so the helpers take few
// arguments.
struct FORMATTER {
  CHAR8 *Buffer;
  UINTN Limit;
  UINTN Count;
  UINT32 Flags;
  UINTN Width;
  UINTN Precision;
};

/**
  Appends Repeat copies of a character, stopping when the buffer is full.

  @param[in,out] F       Formatter.
  @param[in]     C       Character.
  @param[in]     Repeat  Number of copies.
**/
VOID PutRepeat(FORMATTER *F, CHAR8 C, UINTN Repeat) {
  while (Repeat > 0 && F->Count < F->Limit) {
    F->Buffer[F->Count++] = C;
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

/**
  Appends a field: blank padding to the width on the left (or on the right
  with LEFT_JUSTIFY), the sign, the zeros and Length characters of Body
  (CHAR16 ones narrowed to their low byte). Every conversion ends here, so
  padding and the buffer bound are handled in one place.

  @param[in,out] F       Formatter with the conversion's flags and width.
  @param[in]     Body    CHAR8 or CHAR16 characters.
  @param[in]     Wide    TRUE when Body holds CHAR16 characters.
  @param[in]     Length  Characters of Body.
  @param[in]     Sign    '-', '+', ' ' or 0 for none.
  @param[in]     Zeros   Zeros between the sign and the body.
**/
VOID PutField(FORMATTER *F, CONST VOID *Body, BOOLEAN Wide, UINTN Length, CHAR8 Sign, UINTN Zeros) {
  UINTN Used = (Sign != 0 ? 1 : 0) + Zeros + Length;
  UINTN Pad = F->Width > Used ? F->Width - Used : 0;
  BOOLEAN Left = (F->Flags & LEFT_JUSTIFY) != 0;
  PutRepeat(F, ' ', Left ? 0 : Pad);
  PutRepeat(F, Sign, Sign != 0 ? 1 : 0);
  PutRepeat(F, '0', Zeros);
  for (UINTN Index = 0; Index < Length; Index++) {
    PutRepeat(F, (CHAR8)CharAt(Body, Wide, Index), 1);
  }
  PutRepeat(F, ' ', Left ? Pad : 0);
}

/**
  Appends a string field: at most the precision's characters when PRECISION
  is set, padded to the width.

  @param[in,out] F       Formatter.
  @param[in]     String  String, or NULL for "<null string>".
  @param[in]     Wide    TRUE when String holds CHAR16 characters.
**/
VOID PutString(FORMATTER *F, CONST VOID *String, BOOLEAN Wide) {
  if (String == NULL) {
    String = mNullString;
    Wide = FALSE;
  }
  UINTN Length = 0;
  while (((F->Flags & PRECISION) == 0 || Length < F->Precision) && CharAt(String, Wide, Length) != 0) {
    Length++;
  }
  PutField(F, String, Wide, Length, 0, 0);
}

/**
  Appends a number field: sign or blank, zeros up to the precision (or up to
  the width with PREFIX_ZERO), the digits, and blank padding to the width.

  @param[in,out] F          Formatter.
  @param[in]     Magnitude  Absolute value.
  @param[in]     Sign       '-', '+', ' ' or 0 for none.
  @param[in]     Radix      10 or 16.
**/
VOID PutNumber(FORMATTER *F, UINT64 Magnitude, CHAR8 Sign, UINT32 Radix) {
  // 20 decimal digits and 6 separators at most, written from the end.
  CHAR8 Digits[32];
  CHAR8 *First = Digits + sizeof(Digits);
  UINTN Grouped = 0;
  BOOLEAN Commas = (F->Flags & COMMA_TYPE) != 0 && Radix == 10;
  do {
    if (Commas && Grouped == 3) {
      *--First = ',';
      Grouped = 0;
    }
    // Letters become lower case with bit 5; digits already have it.
    *--First = (CHAR8)(mHexDigits[Magnitude % Radix] | ((F->Flags & LOWER_CASE_HEX) != 0 ? 0x20 : 0));
    Magnitude /= Radix;
    Grouped++;
  } while (Magnitude != 0);

  UINTN Length = (UINTN)(Digits + sizeof(Digits) - First);
  UINTN Used = (Sign != 0 ? 1 : 0) + Length;
  UINTN Zeros = 0;
  if ((F->Flags & PRECISION) != 0) {
    Zeros = F->Precision > Length ? F->Precision - Length : 0;
  } else if ((F->Flags & (PREFIX_ZERO | LEFT_JUSTIFY)) == PREFIX_ZERO && F->Width > Used) {
    Zeros = F->Width - Used;
  }
  PutField(F, First, FALSE, Length, Sign, Zeros);
}

}  // namespace

/**
  Formats into a buffer from a variable argument list.

  @param[out] StartOfBuffer  Output buffer; NULL writes nothing.
  @param[in]  BufferSize     Size of the buffer in bytes. At most
                             BufferSize - 1 characters and a NUL are written;
                             0 writes nothing.
  @param[in]  FormatString   Format; NULL gives an empty string.
  @param[in]  Marker         The arguments.

  @return The number of characters written, without the NUL.
**/
UINTN AsciiVSPrint(OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker) {
  if (StartOfBuffer == NULL || BufferSize == 0) {
    return 0;
  }
  FORMATTER F = {StartOfBuffer, BufferSize - 1, 0, 0, 0, 0};
  if (FormatString == NULL) {
    StartOfBuffer[0] = '\0';
    return 0;
  }

  VA_LIST Args;
  VA_COPY(Args, Marker);
  CONST CHAR8 *Format = FormatString;
  while (*Format != '\0' && F.Count < F.Limit) {
    if (*Format != '%') {
      PutRepeat(&F, *Format++, 1);
      continue;
    }
    Format++;

    F.Flags = 0;
    F.Width = 0;
    F.Precision = 0;
    for (;; Format++) {
      CHAR8 C = *Format;
      // Digits and '*' go to the precision once a '.' was seen.
      UINTN *Field = (F.Flags & PRECISION) != 0 ? &F.Precision : &F.Width;
      if (C == '-') {
        F.Flags |= LEFT_JUSTIFY;
      } else if (C == '+') {
        F.Flags |= PREFIX_SIGN;
      } else if (C == ' ') {
        F.Flags |= PREFIX_BLANK;
      } else if (C == ',') {
        F.Flags |= COMMA_TYPE;
      } else if (C == 'l' || C == 'L') {
        F.Flags |= LONG_TYPE;
      } else if (C == '.') {
        F.Flags |= PRECISION;
        F.Precision = 0;
      } else if (C == '*') {
        INT32 Value = VA_ARG(Args, INT32);
        UINTN Magnitude = Value < 0 ? (UINTN)0 - (UINTN)(INT64)Value : (UINTN)Value;
        // A negative width means '-'; a negative precision counts as 0.
        if (Value < 0) {
          if (Field == &F.Width) {
            F.Flags |= LEFT_JUSTIFY;
          } else {
            Magnitude = 0;
          }
        }
        *Field = Magnitude > MAX_FIELD ? MAX_FIELD : Magnitude;
      } else if (C == '0' && Field == &F.Width && F.Width == 0) {
        F.Flags |= PREFIX_ZERO;
      } else if (C >= '0' && C <= '9') {
        UINTN Value = *Field * 10 + (UINTN)(C - '0');
        *Field = Value > MAX_FIELD ? MAX_FIELD : Value;
      } else {
        break;
      }
    }

    CHAR8 Conversion = *Format;
    if (Conversion == '\0') {
      break;
    }
    Format++;
    switch (Conversion) {
      case 'd':
      case 'i': {
        INT64 Value = (F.Flags & LONG_TYPE) != 0 ? VA_ARG(Args, INT64) : (INT64)VA_ARG(Args, INT32);
        CHAR8 Sign = Value < 0 ? '-' : (F.Flags & PREFIX_SIGN) != 0 ? '+' : (F.Flags & PREFIX_BLANK) != 0 ? ' ' : 0;
        PutNumber(&F, Value < 0 ? (UINT64)0 - (UINT64)Value : (UINT64)Value, Sign, 10);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        UINT64 Value = (F.Flags & LONG_TYPE) != 0 ? VA_ARG(Args, UINT64) : (UINT64)VA_ARG(Args, UINT32);
        if (Conversion == 'X') {
          F.Flags |= PREFIX_ZERO;
        } else if (Conversion == 'x') {
          F.Flags |= LOWER_CASE_HEX;
        }
        PutNumber(&F, Value, 0, Conversion == 'u' ? 10 : 16);
        break;
      }
      case 'c': {
        CHAR8 Character = (CHAR8)VA_ARG(Args, INT32);
        F.Flags |= PRECISION;
        F.Precision = 1;
        PutString(&F, &Character, FALSE);
        break;
      }
      case 'a':
        PutString(&F, VA_ARG(Args, CONST CHAR8 *), FALSE);
        break;
      case 's':
        PutString(&F, VA_ARG(Args, CONST CHAR16 *), TRUE);
        break;
      case 'p':
      case 'r': {
        UINT64 Value = Conversion == 'p' ? (UINT64)(UINTN)VA_ARG(Args, VOID *) : VA_ARG(Args, EFI_STATUS);
        CONST CHAR8 *Name = Conversion == 'r' ? EfiStatusName(Value) : NULL;
        if (Name != NULL) {
          F.Flags &= ~PRECISION;
          PutString(&F, Name, FALSE);
        } else {
          // %p, and a status without a name: 16 upper-case hex digits, or
          // more to fill a wider field.
          F.Flags = (F.Flags & LEFT_JUSTIFY) | PREFIX_ZERO;
          F.Width = F.Width > 16 ? F.Width : 16;
          PutNumber(&F, Value, 0, 16);
        }
        break;
      }
      default:
        // "%%" and any unknown conversion print the character itself.
        PutRepeat(&F, Conversion, 1);
        break;
    }
  }
  VA_END(Args);

  StartOfBuffer[F.Count] = '\0';
  return F.Count;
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
