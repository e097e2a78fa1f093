// Dravik's image entry point.
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "Uefi/DriverEntry.h"

/**
  Driver entry.

  @retval EFI_SUCCESS  Always.
**/
EFI_DRIVER_ENTRY_POINT(DravikDriverEntry) {
  UefiLibConstructor(ImageHandle, SystemTable);
  DEBUG((DEBUG_INFO, "Dravik loaded\n"));
  return EFI_SUCCESS;
}
