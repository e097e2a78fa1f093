// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The seam between EDK II's generated AutoGen.h and the project's own UEFI
  layer.

  EDK II force-includes AutoGen.h into every source of a DXE driver, and
  AutoGen.h includes <PiDxe.h> for the types it names: GUID, CHAR8, EFI_GUID,
  UINT64, EFI_STATUS, EFI_HANDLE, EFI_SYSTEM_TABLE (the declarations of the
  GUIDs its libraries use and of the driver's entry). The drivers' C++ sources
  are written against the project's own definitions, which MdePkg's would
  redefine, so for C++ this header brings the project's UEFI layer (the same
  types, with the same layout and calling convention) plus the one name it
  lacks. AutoGen.c, which is C and calls the driver's entry through MdePkg's
  UefiDriverEntryPoint, gets MdePkg's PiDxe.h as usual.

  The layer keeps its own table pointers (gImageHandle, gST, gBS, gRT, set by
  the driver's entry), and MdePkg's UefiBootServicesTableLib, which the
  platform's DebugLib and PcdLib instances bring along, defines the same C
  names: the C++ code's are renamed here, so both sets exist side by side
  and hold the same tables.
**/
#ifndef CORVANE_PKG_PI_DXE_SEAM_H_
#define CORVANE_PKG_PI_DXE_SEAM_H_

#ifdef __cplusplus
#include "Uefi/UefiSpec.h"
typedef EFI_GUID GUID;
#define gImageHandle  mCorvaneImageHandle
#define gST           mCorvaneSystemTable
#define gBS           mCorvaneBootServices
#define gRT           mCorvaneRuntimeServices
#else
#include_next <PiDxe.h>
#endif

#endif
