// SPDX-License-Identifier: BSD-2-Clause-Patent
// GetHddInfoCallback: the discovery pass and the publication that ends it.
#include "DiscoveryPass.h"

#include "HddInfoTables.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "sata/OtherDiskDiscovery.h"
#include "scsi/ScsiDiskDiscovery.h"

namespace {

/**
  Installs the disk-information protocol on a new handle, with the controller
  table set in the interface.

  @retval EFI_SUCCESS  Installed.
  @retval other        InstallProtocolInterface failed (logged); the tables
                       stay as they are for a later pass.
**/
EFI_STATUS PublishHddInfo(VOID) {
  mSasHddInfoProtocol.ControllerTable = &mControllerTable;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &gOemGetHddInfoProtocolGuid, EFI_NATIVE_INTERFACE, &mSasHddInfoProtocol);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Install Protocol mSasHddInfoProtocol Error: %r\n", Status));
  }
  // %X prints the low 32 bits of each address.
  DEBUG((DEBUG_INFO, "Address1: mSasHddInfoProtocol = %X ControllerTable = %X\n", (UINT32)(UINTN)&mSasHddInfoProtocol,
         (UINT32)(UINTN)&mControllerTable));
  return Status;
}

}  // namespace

VOID EFIAPI GetHddInfoCallback(IN EFI_EVENT Event, IN VOID *Context) {
  DEBUG((DEBUG_INFO, "Get SCSI Hdd information Starting...\n"));

  EFI_HANDLE *ScsiHandles = NULL;
  if (EFI_ERROR(ScsiDiskDiscovery(&ScsiHandles))) {
    return;
  }
  PoolGuard ScsiHandleGuard(ScsiHandles);

  OtherDiskDiscovery();

  // The pointers as they stand after both steps: a pass that found nothing
  // publishes again what an earlier pass found.
  if (mSasHddInfoProtocol.OtherDiskTable != NULL || mSasHddInfoProtocol.ScsiDiskTable != NULL) {
    PublishHddInfo();
  }

  ScsiHandleGuard.Reset();
  DEBUG((DEBUG_INFO, "Get SCSI Hdd information  Exit...\n"));
}
