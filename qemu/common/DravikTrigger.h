// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform protocol whose installation runs one of Dravik's discovery
// passes and lets Corvane be dispatched (its dependency includes it).
#pragma once
#include "Uefi/UefiBaseType.h"

inline EFI_GUID gQemuTriggerProtocolGuid = {0xDBC9FD21, 0xFAD8, 0x45B0, {0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93}};

/**
  Installs one more interface of the trigger protocol, on a new handle.

  @param[in,out] Handle  NULL for a new handle; receives it.

  @retval EFI_SUCCESS  Installed; Dravik's pass has run when this returns
                       (its notification is at TPL_CALLBACK, above the
                       caller's TPL_APPLICATION).
  @retval other        InstallProtocolInterface's status.
**/
EFI_STATUS InstallDravikTrigger(IN OUT EFI_HANDLE *Handle);
