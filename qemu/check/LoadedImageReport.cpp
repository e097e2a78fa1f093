// SPDX-License-Identifier: BSD-2-Clause-Patent
// Loaded-image handles and their FvFile device-path nodes.
#include "LoadedImageReport.h"

#include "ImageFile.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "QemuReport.h"

// Walks the handles that carry the loaded-image protocol and prints a line for each one that
// GetImageFvFile can resolve, skipping the others without an error.
EFI_STATUS ReportLoadedImages(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gQemuLoadedImageProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // LocateHandleBuffer leaves freeing the array to its caller.
  PoolGuard Buffer(Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_GUID File;
    if (!EFI_ERROR(GetImageFvFile(Handles[Index], &File))) {
      DEBUG((DEBUG_INFO, kCheckLoadedImageFormat, QEMU_GUID_ARGS(File)));
    }
  }
  return EFI_SUCCESS;
}
