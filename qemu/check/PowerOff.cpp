// SPDX-License-Identifier: BSD-2-Clause-Patent
// ResetSystem(EfiResetShutdown) once the Reset architectural protocol, which
// makes the runtime service work, is installed.
#include "PowerOff.h"

#include "QemuReport.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"

namespace {

EFI_GUID gEfiResetArchProtocolGuid = {0x27CFAC88, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
VOID *mResetRegistration = NULL;

/**
  Powers off if the reset service is there.

  @retval EFI_NOT_READY  The reset service is not installed yet.
  @retval other          ResetSystem returned, which it does not when it works.
**/
EFI_STATUS PowerOffNow(VOID) {
  VOID *Reset = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiResetArchProtocolGuid, NULL, &Reset))) {
    return EFI_NOT_READY;
  }
  DEBUG((DEBUG_INFO, kCheckPowerOffLine));
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  DEBUG((DEBUG_ERROR, kCheckResetReturnedFormat, EFI_DEVICE_ERROR));
  return EFI_DEVICE_ERROR;
}

/**
  Protocol-notify function for the reset service.

  @param[in] Event    The notify event (unused).
  @param[in] Context  Unused.
**/
VOID EFIAPI OnResetService(IN EFI_EVENT Event, IN VOID *Context) { PowerOffNow(); }

}  // namespace

EFI_STATUS PowerOffWhenPossible(VOID) {
  EFI_STATUS Status = PowerOffNow();
  if (Status != EFI_NOT_READY) {
    return Status;
  }
  EFI_EVENT Event = NULL;
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnResetService, NULL, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->RegisterProtocolNotify(&gEfiResetArchProtocolGuid, Event, &mResetRegistration);
  if (!EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, kCheckPowerOffLaterLine));
  }
  return Status;
}
