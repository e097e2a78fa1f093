// Corvane's image entry point.
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "Uefi/DriverEntry.h"

/**
  Driver entry: runs the library constructors, then the metric-check run.

  @retval EFI_SUCCESS  Until the run exists, the entry only announces itself.
**/
EFI_DRIVER_ENTRY_POINT(CorvaneDriverEntry) {
  UefiLibConstructor(ImageHandle, SystemTable);
  DEBUG((DEBUG_INFO, "[QEL_OEM]Corvane loaded\n"));
  return EFI_SUCCESS;
}
