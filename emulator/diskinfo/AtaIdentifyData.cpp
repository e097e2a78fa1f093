// SPDX-License-Identifier: BSD-2-Clause-Patent
// ATA IDENTIFY DEVICE data built field by field.
#include <algorithm>

#include "Emulator/DiskInfoDevice.h"

namespace emu {

// Stores the low byte first: word 60 occupies bytes 120 and 121. at() throws std::out_of_range for
// a word past the buffer.
AtaIdentifyData &AtaIdentifyData::SetWord(size_t N, uint16_t Value) {
  mBytes.at(2 * N) = static_cast<uint8_t>(Value);
  mBytes.at(2 * N + 1) = static_cast<uint8_t>(Value >> 8);
  return *this;
}

AtaIdentifyData &AtaIdentifyData::SetText(size_t FirstWord, size_t Words, const std::string &Text) {
  for (size_t I = 0; I < Words; ++I) {
    const auto First = static_cast<uint8_t>(2 * I < Text.size() ? Text[2 * I] : ' ');
    const auto Second = static_cast<uint8_t>(2 * I + 1 < Text.size() ? Text[2 * I + 1] : ' ');
    // The first character goes into the high byte, so "AB" becomes 0x4142 and lies in memory as
    // 'B', 'A'. Short text is padded with spaces, long text cut at 2 * Words characters.
    SetWord(FirstWord + I, static_cast<uint16_t>((First << 8) | Second));
  }
  return *this;
}

AtaIdentifyData &AtaIdentifyData::Sectors(uint64_t Count, bool Lba48) {
  // Words 60 and 61 saturate at the 28-bit maximum: a Count of 0x12345678 gives 0xFFFF and 0x0FFF,
  // while words 100 and 101 get 0x5678 and 0x1234.
  const uint64_t Count28 = std::min<uint64_t>(Count, 0x0FFFFFFF);
  SetWord(60, static_cast<uint16_t>(Count28));
  SetWord(61, static_cast<uint16_t>(Count28 >> 16));
  const uint16_t Lba48Bit = 1u << 10;
  if (Lba48) {
    for (size_t I = 0; I < 4; ++I) SetWord(100 + I, static_cast<uint16_t>(Count >> (16 * I)));
    SetWord(83, Word(83) | Lba48Bit);  // supported
    SetWord(86, Word(86) | Lba48Bit);  // enabled
  } else {
    SetWord(83, Word(83) & ~Lba48Bit);
    SetWord(86, Word(86) & ~Lba48Bit);
  }
  return *this;
}

}  // namespace emu
