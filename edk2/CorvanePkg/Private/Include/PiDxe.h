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

  In Private/Include (CorvanePkg.dec's private include directory): EDK II
  puts it on the include path of this package's own modules only, so a
  platform module that lists CorvanePkg.dec gets MdePkg's PiDxe.h.
**/
#ifndef CORVANE_PKG_PI_DXE_SEAM_H_
#define CORVANE_PKG_PI_DXE_SEAM_H_

#ifdef __cplusplus
#include "Uefi/UefiSpec.h"
typedef EFI_GUID GUID;
#else
#include_next <PiDxe.h>
#endif

#endif
