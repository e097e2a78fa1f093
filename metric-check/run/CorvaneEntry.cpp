// SPDX-License-Identifier: BSD-2-Clause-Patent
// Corvane's image entry point.
#include "Library/RngLib.h"
#include "Library/UefiLib.h"
#include "Uefi/DriverEntry.h"
#include "run/MetricRun.h"

/**
  Driver entry: runs the library constructors, then the metric-check run
  once, whose status is the driver's.

  @param[in] ImageHandle  The driver's image handle.
  @param[in] SystemTable  The UEFI System Table.

  @retval EFI_INVALID_PARAMETER  No System Table or boot services; nothing ran.
  @retval other                  The status of OemTpm2NvFunction.
**/
EFI_DRIVER_ENTRY_POINT(CorvaneDriverEntry) {
  EFI_STATUS Status = UefiLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The random-number library's start-up (in an EDK II build the platform's
  // RngLib instance has had its constructor run already).
  Status = RngLibConstructor();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return OemTpm2NvFunction(ImageHandle, SystemTable);
}
