// SPDX-License-Identifier: BSD-2-Clause-Patent
// LocateInterface: a protocol located with its interface, or not at all; used
// by the BMC report and by the run.
#include "bmc/LocateInterface.h"

#include "Library/UefiLib.h"

EFI_STATUS LocateInterface(IN EFI_GUID *Protocol, OUT VOID **Interface) {
  EFI_STATUS Status = gBS->LocateProtocol(Protocol, NULL, Interface);
  if (EFI_ERROR(Status)) {
    *Interface = NULL;
    return Status;
  }
  return *Interface == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}
