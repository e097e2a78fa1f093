// GPT CRC32, one table lookup per byte.
#include "measure/GptCrc32.h"

namespace {

constexpr UINT32 GPT_CRC32_POLYNOMIAL = 0xEDB88320u;

// The remainder of each byte value, built at compile time: no constructor
// runs in the driver.
struct CRC32_TABLE {
  UINT32 Entry[256];
};

/**
  Builds the byte table of the reflected polynomial.

  @return The table.
**/
constexpr CRC32_TABLE MakeCrc32Table() {
  CRC32_TABLE Table{};
  for (UINT32 Byte = 0; Byte < 256; Byte++) {
    UINT32 Remainder = Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      Remainder = (Remainder & 1) != 0 ? (Remainder >> 1) ^ GPT_CRC32_POLYNOMIAL : Remainder >> 1;
    }
    Table.Entry[Byte] = Remainder;
  }
  return Table;
}

constexpr CRC32_TABLE mCrc32Table = MakeCrc32Table();
static_assert(mCrc32Table.Entry[1] == 0x77073096u, "CRC32 table");
static_assert(mCrc32Table.Entry[255] == 0x2D02EF8Du, "CRC32 table");

}  // namespace

EFI_STATUS GptCrc32(IN CONST VOID *Data, IN UINTN Length, OUT UINT32 *Crc) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Data;
  UINT32 Value = 0xFFFFFFFFu;
  for (UINTN Index = 0; Index < Length; Index++) {
    Value = mCrc32Table.Entry[(Value ^ Bytes[Index]) & 0xFF] ^ (Value >> 8);
  }
  *Crc = Value ^ 0xFFFFFFFFu;
  return EFI_SUCCESS;
}
