// Text that came from a file, a device or a command line, made safe to show.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace corvanenv {

// Printable ASCII as is, anything else (and the backslash and the quote) as
// \xNN, so a serial or a file name never carries control bytes to a terminal.
inline std::string Escaped(const std::string &Text) {
  std::string Out;
  for (unsigned char C : Text) {
    if (C >= 0x20 && C < 0x7F && C != '"' && C != '\\') {
      Out += static_cast<char>(C);
    } else {
      char Buffer[8];
      std::snprintf(Buffer, sizeof Buffer, "\\x%02x", C);
      Out += Buffer;
    }
  }
  return Out;
}

// "0x01800107": Digits hex digits, upper case.
inline std::string HexNumber(uint64_t Value, int Digits) {
  char Buffer[24];
  std::snprintf(Buffer, sizeof Buffer, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buffer;
}

}  // namespace corvanenv
