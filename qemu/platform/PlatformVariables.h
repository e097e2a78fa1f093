// SPDX-License-Identifier: BSD-2-Clause-Patent
// The setup variables a server's firmware setup leaves for the drivers.
#pragma once
#include "Uefi/UefiBaseType.h"

// Setup: 384 bytes, hash policy byte 52 = 0 (SM3).
constexpr UINTN kSetupVariableSize = 384;
constexpr UINTN kSetupHashPolicyOffset = 52;
constexpr UINT8 kSetupHashPolicySm3 = 0;
// PCRBitmap: two 32-bit bank bitmaps (SHA-256 and SM3 banks supported, the
// SHA-256 bank active).
constexpr UINT32 kPcrBitmapSupported = 0x12;
constexpr UINT32 kPcrBitmapActive = 0x02;

/**
  Sets Setup and PCRBitmap as volatile boot-service and runtime variables,
  so every boot starts from the same values.

  @retval EFI_SUCCESS  Both are set.
  @retval other        The first failing SetVariable's status.
**/
EFI_STATUS SetPlatformVariables(VOID);
