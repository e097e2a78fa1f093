// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a SATA disk entry takes from ATA IDENTIFY DEVICE data.
#pragma once
#include "HddInfoProtocol.h"

constexpr UINT32 ATA_IDENTIFY_SIZE = 512;

// IDENTIFY DEVICE words used.
constexpr UINTN ATA_WORD_CONFIG = 0;
constexpr UINTN ATA_WORD_SERIAL = 10;     // 20 characters
constexpr UINTN ATA_WORD_FIRMWARE = 23;   // 8 characters
constexpr UINTN ATA_WORD_MODEL = 27;      // 40 characters
constexpr UINTN ATA_WORD_SECTORS28 = 60;  // two words
constexpr UINTN ATA_WORD_COMMAND_SET2 = 83;
constexpr UINTN ATA_WORD_SECTORS48 = 100;  // four words
constexpr UINTN ATA_WORD_SECTOR_SIZE_L = 117;
constexpr UINTN ATA_WORD_SECTOR_SIZE_H = 118;
constexpr UINTN ATA_WORD_FORM_FACTOR = 168;
constexpr UINTN ATA_WORD_ROTATION_RATE = 217;

/**
  Reads IDENTIFY word n (bytes 2n and 2n + 1, little-endian).

  @param[in] Identify  ATA_IDENTIFY_SIZE bytes.
  @param[in] Word      Word number, below 256.

  @return The word; 0 for a number past the data.
**/
UINT16 AtaIdentifyWord(IN CONST UINT8 *Identify, IN UINTN Word);

/**
  Copies an ATA text: each word holds its first character in its high byte,
  so the two bytes of every word are exchanged; blanks are kept as they are.

  @param[out] Destination  Receives Words x 2 bytes.
  @param[in]  Identify     ATA_IDENTIFY_SIZE bytes.
  @param[in]  FirstWord    First word of the text.
  @param[in]  Words        Number of words.

  @retval EFI_SUCCESS            Copied.
  @retval EFI_INVALID_PARAMETER  The words pass the end of the data; nothing copied.
**/
EFI_STATUS CopyAtaText(OUT CHAR8 *Destination, IN CONST UINT8 *Identify, IN UINTN FirstWord, IN UINTN Words);

/**
  Fills ModelName, FirmwareVersion, SerialNumber and VendorName (empty) of a
  SATA entry and logs the four texts in that order.

  @param[in]     Identify  ATA_IDENTIFY_SIZE bytes.
  @param[in,out] Entry     The entry, cleared beforehand.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS FillAtaTexts(IN CONST UINT8 *Identify, IN OUT DiskEntry *Entry);

/**
  Capacity in decimal gigabytes, counting 512-byte sectors: from the 48-bit
  sector count when word 83 bit 10 is set, else from the 28-bit count. A
  device whose word 0 bit 15 is set is not an ATA device and gives 0.

  @param[in] Identify  ATA_IDENTIFY_SIZE bytes.

  @return The capacity.
**/
UINT64 AtaRawCapacity(IN CONST UINT8 *Identify);
