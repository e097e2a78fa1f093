// SPDX-License-Identifier: BSD-2-Clause-Patent
// Prints the FFS file of each image as the core loads it.
#include "LoadWatch.h"

#include "ImageFile.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "QemuReport.h"

namespace {

EFI_EVENT mLoadEvent = NULL;
VOID *mLoadRegistration = NULL;

/**
  Notification of the loaded-image protocol: prints each new image's file.

  @param[in] Event    The notification event.
  @param[in] Context  Not used.
**/
VOID EFIAPI OnImageLoaded(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  for (;;) {
    EFI_HANDLE Handle = NULL;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, NULL, mLoadRegistration, &Size, &Handle))) {
      return;
    }
    EFI_GUID File;
    if (!EFI_ERROR(GetImageFvFile(Handle, &File))) {
      DEBUG((DEBUG_INFO, kPlatformLoadFormat, QEMU_GUID_ARGS(File)));
    }
  }
}

}  // namespace

EFI_STATUS WatchImageLoads(VOID) {
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnImageLoaded, NULL, &mLoadEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->RegisterProtocolNotify(&gQemuLoadedImageProtocolGuid, mLoadEvent, &mLoadRegistration);
}
