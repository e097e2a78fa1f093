// SPDX-License-Identifier: BSD-2-Clause-Patent
// Dravik's image entry point: arranges the discovery passes.
#include "DiscoveryPass.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "Uefi/DriverEntry.h"

/**
  Driver entry. Creates a TPL_CALLBACK notify event for GetHddInfoCallback,
  registers it for every installation of the trigger protocol, and signals it
  once so that the first pass runs at once.

  @param[in] ImageHandle  This image.
  @param[in] SystemTable  The UEFI System Table, kept for every later call.

  @retval EFI_SUCCESS  Always; a failed event creation or registration is
                       reported as an assertion.
**/
EFI_DRIVER_ENTRY_POINT(DravikDriverEntry) {
  UefiLibConstructor(ImageHandle, SystemTable);

  EFI_EVENT Event = NULL;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, GetHddInfoCallback, NULL, &Event);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    // No event to register or signal.
    return EFI_SUCCESS;
  }

  VOID *Registration = NULL;
  Status = gBS->RegisterProtocolNotify(&gTriggerProtocolGuid, Event, &Registration);
  ASSERT_EFI_ERROR(Status);

  gBS->SignalEvent(Event);
  return EFI_SUCCESS;
}
