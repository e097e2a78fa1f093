// The platform's IPMI transport, as a BMC stand-in that records every
// request on the debug console.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Installs IpmiTransport on a new handle. Each request is printed whole (see
  kPlatformIpmiFormat), sent on to the machine's KCS interface when it has
  one (kPlatformKcsFormat), and answered with success and a zero completion
  byte. A Get Device ID over KCS comes first, to show the interface works.

  @retval EFI_SUCCESS  Installed.
  @retval other        InstallProtocolInterface's status.
**/
EFI_STATUS InstallBmcRecorder(VOID);
