// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The image entry of a module of the package that links no MdePkg library.

  Such a module brings its own boot-services table pointers (gImageHandle,
  gST, gBS) and sets them in its own entry, as the project's own firmware
  build does: MdePkg's UefiDriverEntryPoint would pull in
  UefiBootServicesTableLib, which defines the same three names. This file is
  that entry library's one job for a module without library constructors:
  call the module's entry point that AutoGen.c names (ENTRY_POINT in the INF).
  (Corvane and Dravik use MdePkg's UefiDriverEntryPoint: they link the
  platform's DebugLib and PcdLib, and their C++ table pointers are renamed,
  see Include/PiDxe.h.)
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
