// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's settings, one function each. An EDK II build implements them
// in C from the package's PCDs (edk2/CorvanePkg/PlatformSupport/
// PlatformSupportPcd.c: PcdCorvaneKcsIoBase, PcdCorvaneTpmPolicy,
// PcdCorvaneHashPolicy, and the gate PcdCorvaneRunGate); the project's own
// builds take the values given at configure time and read the gate as the
// binary route's Corvane does (PlatformSupportPcdDefaults.cpp).
#pragma once
#include "Uefi/UefiBaseType.h"

extern "C" {

/**
  @return The KCS interface's base port: data at the base, command/status at
          base + 1 (0xCA2 unless the platform sets another).
**/
UINT16 EFIAPI CorvanePlatformSupportKcsIoBase(VOID);

/**
  The record TpmPolicyProtocol installs, byte by byte.

  @param[out] Size  Its length in bytes.

  @return The bytes (read-only, live as long as the image).
**/
CONST VOID *EFIAPI CorvanePlatformSupportTpmPolicy(OUT UINTN *Size);

/**
  @return Byte 52 of the Setup variable the module sets when the platform has
          none (Corvane: 1 selects SHA-256, anything else SM3; default 0).
**/
UINT8 EFIAPI CorvanePlatformSupportHashPolicy(VOID);

/**
  Reads Corvane's run gate as Corvane reads it, for the entry's log line.

  @param[out] Value  The gate's value (Corvane runs only on 11).

  @retval EFI_SUCCESS          *Value read.
  @retval EFI_NOT_FOUND        No PCD protocol (binary route): the gate is
                               closed for Corvane too.
  @retval EFI_BAD_BUFFER_SIZE  The gate's token is not one byte (binary
                               route): Corvane keeps the gate closed.
**/
EFI_STATUS EFIAPI CorvanePlatformSupportRunGate(OUT UINT8 *Value);
}
