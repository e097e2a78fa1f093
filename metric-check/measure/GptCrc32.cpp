// SPDX-License-Identifier: BSD-2-Clause-Patent
// GPT CRC32, two lookups in a 16-entry table per byte: 64 bytes of table in
// place of 1 KiB, and still well under a millisecond for a 16 KiB entry array.
#include "measure/GptCrc32.h"

namespace {

constexpr UINT32 GPT_CRC32_POLYNOMIAL = 0xEDB88320u;

// The remainder of each nibble value, built at compile time: no constructor
// runs in the driver.
struct CRC32_NIBBLE_TABLE {
  UINT32 Entry[16];
};

/**
  Builds the nibble table of the reflected polynomial.

  @return The table.
**/
constexpr CRC32_NIBBLE_TABLE MakeCrc32NibbleTable() {
  CRC32_NIBBLE_TABLE Table{};
  for (UINT32 Nibble = 0; Nibble < 16; Nibble++) {
    UINT32 Remainder = Nibble;
    for (int Bit = 0; Bit < 4; Bit++) {
      Remainder = (Remainder & 1) != 0 ? (Remainder >> 1) ^ GPT_CRC32_POLYNOMIAL : Remainder >> 1;
    }
    Table.Entry[Nibble] = Remainder;
  }
  return Table;
}

constexpr CRC32_NIBBLE_TABLE mCrc32NibbleTable = MakeCrc32NibbleTable();
static_assert(mCrc32NibbleTable.Entry[1] == 0x1DB71064u, "CRC32 nibble table");
static_assert(mCrc32NibbleTable.Entry[15] == 0xBDBDF21Cu, "CRC32 nibble table");

}  // namespace

EFI_STATUS GptCrc32(IN CONST VOID *Data, IN UINTN Length, OUT UINT32 *Crc) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Data;
  UINT32 Value = 0xFFFFFFFFu;
  for (UINTN Index = 0; Index < Length; Index++) {
    Value ^= Bytes[Index];
    Value = mCrc32NibbleTable.Entry[Value & 0xF] ^ (Value >> 4);
    Value = mCrc32NibbleTable.Entry[Value & 0xF] ^ (Value >> 4);
  }
  *Crc = Value ^ 0xFFFFFFFFu;
  return EFI_SUCCESS;
}
