// SPDX-License-Identifier: BSD-2-Clause-Patent
// GUID text as scenarios write it.
#include <cctype>
#include <cstdio>
#include <string>

#include "Scenario.h"

namespace emu::server {

// Converts between 36-character GUID text and the EFI_GUID fields. ParseGuid checks every position
// before it writes, so a rejected text leaves *Guid untouched and std::stoull sees hex digits
// only.
bool ParseGuid(const std::string &Text, EFI_GUID *Guid) {
  if (Text.size() != 36) return false;
  for (size_t I = 0; I < 36; ++I) {
    bool Dash = I == 8 || I == 13 || I == 18 || I == 23;
    if (Dash ? Text[I] != '-' : !std::isxdigit(static_cast<unsigned char>(Text[I]))) return false;
  }
  auto Hex = [&](size_t At, size_t Digits) { return std::stoull(Text.substr(At, Digits), nullptr, 16); };
  Guid->Data1 = static_cast<uint32_t>(Hex(0, 8));
  Guid->Data2 = static_cast<uint16_t>(Hex(9, 4));
  Guid->Data3 = static_cast<uint16_t>(Hex(14, 4));
  Guid->Data4[0] = static_cast<uint8_t>(Hex(19, 2));
  Guid->Data4[1] = static_cast<uint8_t>(Hex(21, 2));
  // Offset 24 is just past the last dash: Data4[2] comes from characters 24 and 25, Data4[7] from
  // 34 and 35.
  for (int I = 0; I < 6; ++I) Guid->Data4[2 + I] = static_cast<uint8_t>(Hex(24 + 2 * I, 2));
  return true;
}

std::string GuidText(const EFI_GUID &G) {
  // Holds the 36 characters and the terminator.
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

}  // namespace emu::server
