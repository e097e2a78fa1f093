// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's TPM information record.
#pragma once
#include "Uefi/UefiBaseType.h"

// What QelTcg2InfoProtocol answers: TPM library revision 1.59, swtpm's
// manufacturer "IBM" (no vendor code of its own), information byte 1.
constexpr UINT32 kTpmInfoVersion = 0x0001003B;
constexpr UINT32 kTpmInfoManufacturer = 0x49424D00;
constexpr UINT8 kTpmInfoByte = 1;

/**
  Installs QelTcg2InfoProtocol on a new handle.

  @retval EFI_SUCCESS  Installed.
  @retval other        InstallProtocolInterface's status.
**/
EFI_STATUS InstallTpmInfo(VOID);
