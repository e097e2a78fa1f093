// SPDX-License-Identifier: BSD-2-Clause-Patent
// A tiny driver for the module-load test: allocates (and keeps) one pool
// block, logs one information and one error line, counts its entries in a
// module global, installs a protocol whose interface is that counter, and
// registers a notify for the trigger protocol.
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "TestGuids.h"
#include "Uefi/DriverEntry.h"

static UINTN mEntryCount;
static EFI_EVENT mTriggerEvent;
static VOID *mTriggerRegistration;

/**
  Logs each installation of the trigger protocol.

  @param[in] Event    The trigger event.
  @param[in] Context  Unused.
**/
static VOID EFIAPI OnTrigger(IN EFI_EVENT Event, IN VOID *Context) {
  DEBUG((DEBUG_INFO, "TestDriver notified\n"));
}

/**
  Driver entry.

  @retval EFI_SUCCESS  Everything was set up.
  @retval other        The status of the service that failed.
**/
EFI_DRIVER_ENTRY_POINT(EmuTestDriverEntry) {
  UefiLibConstructor(ImageHandle, SystemTable);
  ++mEntryCount;
  VOID *Kept = AllocatePool(32);
  DEBUG((DEBUG_INFO, "TestDriver entry %d\n", (INT32)mEntryCount));
  DEBUG((DEBUG_ERROR, "TestDriver error line\n"));
  if (Kept == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, &gEmuTestDriverProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    &mEntryCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTrigger, NULL, &mTriggerEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->RegisterProtocolNotify(&gEmuTestTriggerGuid, mTriggerEvent, &mTriggerRegistration);
}
