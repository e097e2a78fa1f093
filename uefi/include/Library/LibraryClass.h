// SPDX-License-Identifier: BSD-2-Clause-Patent
// Who provides a base-library function. In an EDK II build (CORVANE_EDK2)
// the platform's instance of the EDK II library class of that name does
// (MdePkg's BaseMemoryLib, MemoryAllocationLib, DevicePathLib, IoLib,
// RngLib, UefiBootServicesTableLib, UefiRuntimeServicesTableLib or whatever
// the platform's DSC maps them to): the declarations take C linkage and the
// Microsoft convention, as those instances define them, and the project's
// own implementation is not compiled in. Elsewhere (the binary route, the
// host build) the project's base library provides them with C++ names.
// Only functions whose signature and behaviour match the library class's are
// declared between the two markers.
#pragma once
#include "Uefi/UefiBaseType.h"

#if defined(CORVANE_EDK2)
#define CORVANE_LIBRARY_CLASS_BEGIN extern "C" {
#define CORVANE_LIBRARY_CLASS_END }
#define CORVANE_LIBRARY_CLASS_API EFIAPI
#else
#define CORVANE_LIBRARY_CLASS_BEGIN
#define CORVANE_LIBRARY_CLASS_END
#define CORVANE_LIBRARY_CLASS_API
#endif
