// SPDX-License-Identifier: BSD-2-Clause-Patent
// ConnectController on the PCI root bridges.
#include "StorageConnect.h"

#include "Library/UefiLib.h"

namespace {

EFI_GUID gPciRootBridgeIoProtocolGuid = {0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

}  // namespace

EFI_STATUS ConnectStorage(OUT UINTN *Count) {
  *Count = 0;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gPciRootBridgeIoProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  PoolGuard Buffer(Handles);
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    Status = gBS->ConnectController(Handles[Index], NULL, NULL, TRUE);
    if (EFI_ERROR(Status)) {
      Result = Status;
    } else {
      (*Count)++;
    }
  }
  return Result;
}
