// SPDX-License-Identifier: BSD-2-Clause-Patent
// The test-only console driver: dispatched first, with dependency TRUE and
// ahead of Dravik in the volume, it puts every debug status code on QEMU's
// debug console, where the drivers under test report their lines, and prints
// each image the core loads after it.
#include "DebugConsole.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "LoadWatch.h"
#include "QemuReport.h"
#include "Uefi/DriverEntry.h"

/**
  Driver entry.

  @retval EFI_SUCCESS  Always: the image must stay loaded, the router calls
                       its handler.
**/
EFI_DRIVER_ENTRY_POINT(QemuConsoleEntry) {
  UefiLibConstructor(ImageHandle, SystemTable);
  DEBUG((DEBUG_INFO, kConsoleStartLine));
  EFI_STATUS Status = RegisterStatusCodeConsole();
  DEBUG((EFI_ERROR(Status) ? DEBUG_ERROR : DEBUG_INFO, kPlatformProtocolFormat, "StatusCodeConsole", Status));
  Status = WatchImageLoads();
  DEBUG((EFI_ERROR(Status) ? DEBUG_ERROR : DEBUG_INFO, kPlatformProtocolFormat, "LoadWatch", Status));
  return EFI_SUCCESS;
}
