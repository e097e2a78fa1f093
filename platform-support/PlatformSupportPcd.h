// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's settings, one function each. An EDK II build implements them
// in C from the package's PCDs (edk2/CorvanePkg/PlatformSupport/
// PlatformSupportPcd.c, PcdCorvaneKcsIoBase and PcdCorvaneTpmPolicy); the
// project's own builds take the values given at configure time
// (PlatformSupportPcdDefaults.cpp).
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
}
