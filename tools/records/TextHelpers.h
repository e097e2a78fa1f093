// Small formatting helpers shared by the decoders; not part of the public API.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace records::text {

// "0x01800107" style: at least Digits hex digits, upper case as the TPM
// specifications print handles and codes.
inline std::string Hex(uint64_t Value, int Digits = 0) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buffer;
}

// Printable ASCII as is, anything else as \xNN, so a decoded text never
// carries control bytes into a terminal or a log.
inline std::string Printable(const std::string &Text) {
  std::string Out;
  for (unsigned char C : Text) {
    if (C >= 0x20 && C < 0x7F && C != '"' && C != '\\') {
      Out += static_cast<char>(C);
    } else {
      char Buffer[8];
      std::snprintf(Buffer, sizeof(Buffer), "\\x%02x", C);
      Out += Buffer;
    }
  }
  return Out;
}

// Left-justified to Width characters (never cut).
inline std::string Pad(const std::string &Text, size_t Width) {
  return Text.size() >= Width ? Text + " " : Text + std::string(Width - Text.size(), ' ');
}

}  // namespace records::text
