// SPDX-License-Identifier: BSD-2-Clause-Patent
// Installing Dravik's trigger protocol. Dravik uses only the fact of the
// installation, never the interface.
#include "DravikTrigger.h"

#include "Library/UefiLib.h"

namespace {
UINT8 mTrigger = 0;
}  // namespace

EFI_STATUS InstallDravikTrigger(IN OUT EFI_HANDLE *Handle) {
  return gBS->InstallProtocolInterface(Handle, &gQemuTriggerProtocolGuid, EFI_NATIVE_INTERFACE, &mTrigger);
}
