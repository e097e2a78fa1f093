// SPDX-License-Identifier: BSD-2-Clause-Patent
// ATA IDENTIFY DEVICE: texts with swapped bytes, and capacity.
#include "sata/AtaIdentify.h"

#include "Library/BaseMemoryLib.h"
#include "Library/ByteStream.h"
#include "Library/DebugLib.h"

UINT16 AtaIdentifyWord(IN CONST UINT8 *Identify, IN UINTN Word) {
  if (Word >= ATA_IDENTIFY_SIZE / 2) {
    return 0;
  }
  return ReadUnaligned16(Identify + 2 * Word);
}

EFI_STATUS CopyAtaText(OUT CHAR8 *Destination, IN CONST UINT8 *Identify, IN UINTN FirstWord, IN UINTN Words) {
  // Subtracting instead of adding FirstWord and Words keeps a huge count from wrapping past the
  // check; the first test keeps the subtraction itself from going below zero.
  if (FirstWord > ATA_IDENTIFY_SIZE / 2 || Words > ATA_IDENTIFY_SIZE / 2 - FirstWord) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Words; Index++) {
    // Bytes "BA" in the data become "AB" in Destination. No terminator is added.
    CONST UINT8 *Word = Identify + 2 * (FirstWord + Index);
    Destination[2 * Index] = (CHAR8)Word[1];
    Destination[2 * Index + 1] = (CHAR8)Word[0];
  }
  return EFI_SUCCESS;
}

// The copy results can be ignored because the word ranges are fixed and lie inside the 256 words;
// the model, for one, takes words 27 to 46.
EFI_STATUS FillAtaTexts(IN CONST UINT8 *Identify, IN OUT DiskEntry *Entry) {
  CopyAtaText(Entry->ModelName, Identify, ATA_WORD_MODEL, 20);
  DEBUG((DEBUG_INFO, "ModelName = %a\n", Entry->ModelName));
  CopyAtaText(Entry->FirmwareVersion, Identify, ATA_WORD_FIRMWARE, 4);
  DEBUG((DEBUG_INFO, "FirmwareVersion = %a\n", Entry->FirmwareVersion));
  CopyAtaText(Entry->SerialNumber, Identify, ATA_WORD_SERIAL, 10);
  DEBUG((DEBUG_INFO, "SerialNumber = %a\n", Entry->SerialNumber));
  Entry->VendorName[0] = '\0';
  DEBUG((DEBUG_INFO, "VendorName = %a\n", Entry->VendorName));
  return EFI_SUCCESS;
}

UINT64 AtaRawCapacity(IN CONST UINT8 *Identify) {
  if ((AtaIdentifyWord(Identify, ATA_WORD_CONFIG) & 0x8000) != 0) {
    return 0;
  }
  if ((AtaIdentifyWord(Identify, ATA_WORD_COMMAND_SET2) & (1u << 10)) != 0) {
    UINT64 Sectors = ReadUnaligned64(Identify + 2 * ATA_WORD_SECTORS48);
    // Dividing by 1000 first keeps the product within 64 bits for any count. For 1953525168
    // sectors: 1953525, times 512 is 1000204800, giving 1000 GB.
    return ((Sectors / 1000) * 512) / 1000000;
  }
  UINT64 Sectors = ReadUnaligned32(Identify + 2 * ATA_WORD_SECTORS28);
  // The 32-bit count is widened to 64 bits before the multiplication, so this product cannot
  // overflow.
  return (Sectors * 512) / 1000000000;
}
