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
constexpr CHAR8 mLowerHexDigits[] = "0123456789abcdef";
constexpr CHAR8 mNullString[] = "<null string>";

// The caller's buffer: at most Limit characters, the NUL added at the end.
struct OUTPUT_BUFFER {
  CHAR8 *Buffer;
  UINTN Limit;
  UINTN Count;
};

/**
  Appends one character unless the buffer is full.

  @param[in,out] Out  Output buffer.
  @param[in]     C    Character.
**/
VOID PutChar(OUTPUT_BUFFER *Out, CHAR8 C) {
  if (Out->Count < Out->Limit) {
    Out->Buffer[Out->Count++] = C;
  }
}

/**
  Appends Repeat copies of a character, stopping when the buffer is full.

  @param[in,out] Out     Output buffer.
  @param[in]     C       Character.
  @param[in]     Repeat  Number of copies.
**/
VOID PutRepeat(OUTPUT_BUFFER *Out, CHAR8 C, UINTN Repeat) {
  while (Repeat > 0 && Out->Count < Out->Limit) {
    Out->Buffer[Out->Count++] = C;
    Repeat--;
  }
}

/**
  Appends a string field: at most Precision characters when PRECISION is set,
  blank-padded to Width on the left, or on the right with LEFT_JUSTIFY.
  CHAR16 characters are narrowed to their low byte.

  @param[in,out] Out        Output buffer.
  @param[in]     String     String, or NULL for "<null string>".
  @param[in]     Flags      Conversion flags.
  @param[in]     Width      Field width.
  @param[in]     Precision  Most characters taken from String.
**/
template <typename CHAR_TYPE>
VOID PutString(OUTPUT_BUFFER *Out, CONST CHAR_TYPE *String, UINT32 Flags, UINTN Width, UINTN Precision) {
  if (String == NULL) {
    PutString<CHAR8>(Out, mNullString, Flags, Width, Precision);
    return;
  }
  UINTN Length = 0;
  while (((Flags & PRECISION) == 0 || Length < Precision) && String[Length] != 0) {
    Length++;
  }
  UINTN Pad = Width > Length ? Width - Length : 0;
  if ((Flags & LEFT_JUSTIFY) == 0) {
    PutRepeat(Out, ' ', Pad);
  }
  for (UINTN Index = 0; Index < Length && Out->Count < Out->Limit; Index++) {
    PutChar(Out, (CHAR8)String[Index]);
  }
  if ((Flags & LEFT_JUSTIFY) != 0) {
    PutRepeat(Out, ' ', Pad);
  }
}

/**
  Appends a number field: sign or blank, zeros up to the precision (or up to
  the width with PREFIX_ZERO), the digits, and blank padding to the width.

  @param[in,out] Out        Output buffer.
  @param[in]     Magnitude  Absolute value.
  @param[in]     Sign       '-', '+', ' ' or 0 for none.
  @param[in]     Radix      10 or 16.
  @param[in]     Flags      Conversion flags.
  @param[in]     Width      Field width.
  @param[in]     Precision  Minimum digits when PRECISION is set.
**/
VOID PutNumber(OUTPUT_BUFFER *Out, UINT64 Magnitude, CHAR8 Sign, UINT32 Radix, UINT32 Flags, UINTN Width,
               UINTN Precision) {
  // 20 decimal digits and 6 separators at most.
  CHAR8 Digits[32];
  UINTN Length = 0;
  UINTN Grouped = 0;
  BOOLEAN Commas = (Flags & COMMA_TYPE) != 0 && Radix == 10;
  CONST CHAR8 *DigitSet = (Flags & LOWER_CASE_HEX) != 0 ? mLowerHexDigits : mHexDigits;
  do {
    if (Commas && Grouped == 3) {
      Digits[Length++] = ',';
      Grouped = 0;
    }
    Digits[Length++] = DigitSet[Magnitude % Radix];
    Magnitude /= Radix;
    Grouped++;
  } while (Magnitude != 0);

  UINTN SignLength = Sign != 0 ? 1 : 0;
  UINTN Zeros = 0;
  if ((Flags & PRECISION) != 0) {
    Zeros = Precision > Length ? Precision - Length : 0;
  } else if ((Flags & (PREFIX_ZERO | LEFT_JUSTIFY)) == PREFIX_ZERO && Width > Length + SignLength) {
    Zeros = Width - Length - SignLength;
  }
  UINTN Used = SignLength + Zeros + Length;
  UINTN Pad = Width > Used ? Width - Used : 0;

  if ((Flags & LEFT_JUSTIFY) == 0) {
    PutRepeat(Out, ' ', Pad);
  }
  if (Sign != 0) {
    PutChar(Out, Sign);
  }
  PutRepeat(Out, '0', Zeros);
  while (Length > 0 && Out->Count < Out->Limit) {
    PutChar(Out, Digits[--Length]);
  }
  if ((Flags & LEFT_JUSTIFY) != 0) {
    PutRepeat(Out, ' ', Pad);
  }
}

/**
  Adds one decimal digit to a width or precision, clamping large values.

  @param[in] Value  Value so far.
  @param[in] Digit  Next digit character.

  @return The new value.
**/
UINTN AddDigit(UINTN Value, CHAR8 Digit) {
  Value = Value * 10 + (UINTN)(Digit - '0');
  return Value > MAX_FIELD ? MAX_FIELD : Value;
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
  OUTPUT_BUFFER Out = {StartOfBuffer, BufferSize - 1, 0};
  if (FormatString == NULL) {
    StartOfBuffer[0] = '\0';
    return 0;
  }

  VA_LIST Args;
  VA_COPY(Args, Marker);
  CONST CHAR8 *Format = FormatString;
  while (*Format != '\0' && Out.Count < Out.Limit) {
    if (*Format != '%') {
      PutChar(&Out, *Format++);
      continue;
    }
    Format++;

    UINT32 Flags = 0;
    UINTN Width = 0;
    UINTN Precision = 0;
    BOOLEAN InPrecision = FALSE;
    for (;; Format++) {
      CHAR8 C = *Format;
      if (C == '-') {
        Flags |= LEFT_JUSTIFY;
      } else if (C == '+') {
        Flags |= PREFIX_SIGN;
      } else if (C == ' ') {
        Flags |= PREFIX_BLANK;
      } else if (C == ',') {
        Flags |= COMMA_TYPE;
      } else if (C == 'l' || C == 'L') {
        Flags |= LONG_TYPE;
      } else if (C == '.') {
        InPrecision = TRUE;
        Flags |= PRECISION;
        Precision = 0;
      } else if (C == '*') {
        INT32 Value = VA_ARG(Args, INT32);
        if (InPrecision) {
          Precision = Value < 0 ? 0 : (UINTN)Value;
        } else if (Value < 0) {
          Flags |= LEFT_JUSTIFY;
          Width = (UINTN)0 - (UINTN)(INT64)Value;
        } else {
          Width = (UINTN)Value;
        }
        if (Width > MAX_FIELD) {
          Width = MAX_FIELD;
        }
        if (Precision > MAX_FIELD) {
          Precision = MAX_FIELD;
        }
      } else if (C == '0' && !InPrecision && Width == 0) {
        Flags |= PREFIX_ZERO;
      } else if (C >= '0' && C <= '9') {
        if (InPrecision) {
          Precision = AddDigit(Precision, C);
        } else {
          Width = AddDigit(Width, C);
        }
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
        INT64 Value = (Flags & LONG_TYPE) != 0 ? VA_ARG(Args, INT64) : (INT64)VA_ARG(Args, INT32);
        CHAR8 Sign = Value < 0 ? '-' : (Flags & PREFIX_SIGN) != 0 ? '+' : (Flags & PREFIX_BLANK) != 0 ? ' ' : 0;
        UINT64 Magnitude = Value < 0 ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
        PutNumber(&Out, Magnitude, Sign, 10, Flags, Width, Precision);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        UINT64 Value = (Flags & LONG_TYPE) != 0 ? VA_ARG(Args, UINT64) : (UINT64)VA_ARG(Args, UINT32);
        if (Conversion == 'X') {
          Flags |= PREFIX_ZERO;
        } else if (Conversion == 'x') {
          Flags |= LOWER_CASE_HEX;
        }
        PutNumber(&Out, Value, 0, Conversion == 'u' ? 10 : 16, Flags, Width, Precision);
        break;
      }
      case 'p': {
        UINT64 Value = (UINT64)(UINTN)VA_ARG(Args, VOID *);
        PutNumber(&Out, Value, 0, 16, (Flags & LEFT_JUSTIFY) | PREFIX_ZERO, Width > 16 ? Width : 16, 0);
        break;
      }
      case 'c': {
        CHAR8 Character = (CHAR8)VA_ARG(Args, INT32);
        PutString<CHAR8>(&Out, &Character, Flags | PRECISION, Width, 1);
        break;
      }
      case 'a':
        PutString(&Out, VA_ARG(Args, CONST CHAR8 *), Flags, Width, Precision);
        break;
      case 's':
        PutString(&Out, VA_ARG(Args, CONST CHAR16 *), Flags, Width, Precision);
        break;
      case 'r': {
        EFI_STATUS Status = VA_ARG(Args, EFI_STATUS);
        CONST CHAR8 *Name = EfiStatusName(Status);
        if (Name != NULL) {
          PutString(&Out, Name, Flags & ~PRECISION, Width, 0);
        } else {
          PutNumber(&Out, Status, 0, 16, (Flags & LEFT_JUSTIFY) | PREFIX_ZERO, Width > 16 ? Width : 16, 0);
        }
        break;
      }
      default:
        // "%%" and any unknown conversion print the character itself.
        PutChar(&Out, Conversion);
        break;
    }
  }
  VA_END(Args);

  StartOfBuffer[Out.Count] = '\0';
  return Out.Count;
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
