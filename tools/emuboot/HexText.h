// Hex text both ways: parsing what a user pastes (a captured BMC request, an
// NV dump) and writing bytes as a firmware engineer reads them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace emuboot {

// Accepts hex digit pairs separated or not by blanks, tabs, newlines, colons
// or commas, with an optional "0x" before each pair group. False, with a
// reason, on anything else or an odd digit count.
bool ParseHex(const std::string &Text, std::vector<uint8_t> *Bytes, std::string *Problem);

// "0A1B2C..." (upper case, no separators).
std::string HexString(const uint8_t *Data, size_t Length);
inline std::string HexString(const std::vector<uint8_t> &Bytes) { return HexString(Bytes.data(), Bytes.size()); }
// "0A 1B 2C ..." (upper case, one blank between bytes).
std::string HexSpaced(const uint8_t *Data, size_t Length);
inline std::string HexSpaced(const std::vector<uint8_t> &Bytes) { return HexSpaced(Bytes.data(), Bytes.size()); }
// "0x1F" style for one number.
std::string Hex(uint64_t Value, int MinDigits = 0);

}  // namespace emuboot
