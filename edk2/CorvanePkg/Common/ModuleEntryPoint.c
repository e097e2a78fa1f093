// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The image entry of both drivers in an EDK II build.

  The drivers bring their own boot-services table pointers (gImageHandle, gST,
  gBS) and set them in their own entry, as the project's own firmware build
  does, so they link no MdePkg library: MdePkg's UefiDriverEntryPoint would pull
  in UefiBootServicesTableLib, which defines the same three names. This file
  is that entry library's one job for a driver without library constructors:
  call the module's entry point that AutoGen.c names (ENTRY_POINT in the INF).
**/
#include <Library/UefiDriverEntryPoint.h>

/**
  Image entry: runs the generated constructor list (empty: no libraries) and
  then the driver's own entry.

  @param[in] ImageHandle  The driver's image handle.
  @param[in] SystemTable  The UEFI System Table.

  @return The status of the driver's entry point.
**/
EFI_STATUS
EFIAPI
_ModuleEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  ProcessLibraryConstructorList (ImageHandle, SystemTable);
  return ProcessModuleEntryPointList (ImageHandle, SystemTable);
}
