// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CRC32 that guards a GPT header and its entry array: the reflected
// polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Computes the GPT CRC32 of a byte range.

  @param[in]  Data    The bytes; may be NULL when Length is 0.
  @param[in]  Length  Number of bytes.
  @param[out] Crc     Receives the CRC32.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS GptCrc32(IN CONST VOID *Data, IN UINTN Length, OUT UINT32 *Crc);
