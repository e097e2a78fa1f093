/*
 * Converts between bytes and hex text. The parser keeps a half-read byte as state while it walks
 * the text once; the writers all emit upper-case digits, and the spaced form is built from the
 * compact one, a byte at a time.
 */
#include "HexText.h"

#include <cctype>
#include <cstdio>

namespace emuboot {

bool ParseHex(const std::string &Text, std::vector<uint8_t> *Bytes, std::string *Problem) {
  Bytes->clear();
  // The first digit of an unfinished byte, or -1 between bytes; separators and "0x" are accepted
  // only in the latter state.
  int High = -1;
  for (size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    if (C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == ':' || C == ',') {
      if (High >= 0) {
        *Problem = "a byte is cut in half at position " + std::to_string(I);
        return false;
      }
      continue;
    }
    if (High < 0 && C == '0' && I + 1 < Text.size() && (Text[I + 1] == 'x' || Text[I + 1] == 'X')) {
      ++I;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(C))) {
      *Problem = std::string("not a hex digit: '") + C + "' at position " + std::to_string(I);
      return false;
    }
    int Digit = std::isdigit(static_cast<unsigned char>(C)) ? C - '0' : std::tolower(static_cast<unsigned char>(C)) - 'a' + 10;
    if (High < 0) {
      High = Digit;
    } else {
      // For "1F", High is 1 and Digit is 15, so 1 << 4 | 15 gives 31.
      Bytes->push_back(static_cast<uint8_t>(High << 4 | Digit));
      High = -1;
    }
  }
  if (High >= 0) {
    *Problem = "an odd number of hex digits";
    return false;
  }
  return true;
}

std::string HexString(const uint8_t *Data, size_t Length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Length * 2);
  for (size_t I = 0; I < Length; ++I) {
    Out += kDigits[Data[I] >> 4];
    Out += kDigits[Data[I] & 15];
  }
  return Out;
}

std::string HexSpaced(const uint8_t *Data, size_t Length) {
  std::string Out;
  for (size_t I = 0; I < Length; ++I) {
    if (I) Out += ' ';
    Out += HexString(Data + I, 1);
  }
  return Out;
}

// MinDigits counts the digits after "0x": 0x1F with 4 gives "0x001F".
std::string Hex(uint64_t Value, int MinDigits) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%0*llX", MinDigits, static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace emuboot
