// SPDX-License-Identifier: BSD-2-Clause-Patent
// One discovery pass: SCSI, then SATA, then publication of the protocol.
#pragma once
#include "Uefi/UefiBaseType.h"

// Each installation of this platform protocol starts another pass; only the
// fact of the installation is used, never the interface.
inline EFI_GUID gTriggerProtocolGuid = {0xDBC9FD21, 0xFAD8, 0x45B0, {0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93}};

/**
  Notification function of Dravik's event: runs one discovery pass and
  installs the disk-information protocol on a new handle whenever a disk
  table exists. There is no guard: every notification runs a full pass.

  @param[in] Event    Ignored.
  @param[in] Context  Ignored.
**/
VOID EFIAPI GetHddInfoCallback(IN EFI_EVENT Event, IN VOID *Context);
