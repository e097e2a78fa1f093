// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's IPMI transport: every request recorded on the debug
// console and sent to the machine's BMC over KCS.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Installs IpmiTransport on a new handle. Each request is printed whole (see
  kPlatformIpmiFormat), sent to the machine's KCS interface
  (kPlatformKcsFormat), and answered with what the BMC there answered
  (kPlatformIpmiResultFormat): success for completion code 0, an error for
  any other code, for a failed transfer or for a machine without a BMC. A Get
  Device ID over KCS comes first, to show the interface works.

  @retval EFI_SUCCESS  Installed.
  @retval other        InstallProtocolInterface's status.
**/
EFI_STATUS InstallBmcRecorder(VOID);
