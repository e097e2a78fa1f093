// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tools' hex grammar and text formatting.
#include "HexText.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace tooltext {

// Turns hex text into bytes and back, and makes text fit for display. ParseHex walks its input
// once, asking IsHexSeparator and then HexDigitValue about each character, and pairs digits into
// bytes. In the other direction HexSpaced builds on HexString, while Printable is Escaped with the
// quote added and also quotes the offending character in ParseHex's messages. The functions share
// no state.
int HexDigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

bool IsHexSeparator(char C) {
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == ':' || C == ',' || C == '-';
}

// Empty text succeeds with no bytes. On failure *Bytes keeps the pairs completed so far, so use it
// only after TRUE; *Problem is written only on failure.
bool ParseHex(const std::string &Text, std::vector<uint8_t> *Bytes, std::string *Problem) {
  Bytes->clear();
  int High = -1;
  for (size_t I = 0; I < Text.size(); I++) {
    const char C = Text[I];
    // A prefix counts only between bytes: "0x1F" gives 1F, but in "10x2" the 0 completes the byte
    // 10 and the x is then rejected.
    if (High < 0 && C == '0' && I + 1 < Text.size() && (Text[I + 1] == 'x' || Text[I + 1] == 'X')) {
      I++;
      continue;
    }
    if (IsHexSeparator(C)) {
      if (High >= 0) {
        *Problem = "a lone digit before position " + std::to_string(I) + " (every byte is two hex digits)";
        return false;
      }
      continue;
    }
    const int Value = HexDigitValue(C);
    if (Value < 0) {
      *Problem = "'" + Printable(std::string(1, C)) + "' at position " + std::to_string(I) + " is not a hex digit";
      return false;
    }
    if (High < 0) {
      High = Value;
    } else {
      // High holds the pending first digit, or -1 between bytes: for "1F", 1 << 4 | 15 is 0x1F.
      Bytes->push_back(static_cast<uint8_t>(High << 4 | Value));
      High = -1;
    }
  }
  if (High >= 0) {
    *Problem = "an odd number of hex digits (every byte is two)";
    return false;
  }
  return true;
}

std::string HexString(const uint8_t *Data, size_t Length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Out;
  Out.reserve(Length * 2);
  for (size_t I = 0; I < Length; I++) {
    Out += kDigits[Data[I] >> 4];
    Out += kDigits[Data[I] & 0xF];
  }
  return Out;
}

std::string HexSpaced(const uint8_t *Data, size_t Length) {
  std::string Out;
  for (size_t I = 0; I < Length; I++) {
    if (I != 0) Out += ' ';
    Out += HexString(Data + I, 1);
  }
  return Out;
}

// Hex(0x1A, 4) gives "0x001A". The buffer leaves room for 29 digits after "0x"; snprintf cuts
// longer padding.
std::string Hex(uint64_t Value, int MinDigits) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "0x%0*llX", MinDigits, static_cast<unsigned long long>(Value));
  return Buffer;
}

std::string Escaped(const std::string &Text, const char *AlsoEscaped) {
  std::string Out;
  Out.reserve(Text.size());
  // Unsigned, so that byte 0xE9 prints as \xe9 rather than as a sign-extended negative value.
  for (unsigned char C : Text) {
    // The range test comes first because strchr would also match a NUL byte, at the terminator of
    // AlsoEscaped.
    if (C >= 0x20 && C < 0x7F && C != '\\' && std::strchr(AlsoEscaped, C) == nullptr) {
      Out += static_cast<char>(C);
    } else {
      char Buffer[8];
      std::snprintf(Buffer, sizeof(Buffer), "\\x%02x", C);
      Out += Buffer;
    }
  }
  return Out;
}

std::string Printable(const std::string &Text) { return Escaped(Text, "\""); }

std::string Pad(const std::string &Text, size_t Width) {
  // Text of exactly Width characters also gets the blank, so a following column never touches it.
  return Text.size() >= Width ? Text + " " : Text + std::string(Width - Text.size(), ' ');
}

}  // namespace tooltext
