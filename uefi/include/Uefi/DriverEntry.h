// SPDX-License-Identifier: BSD-2-Clause-Patent
// Declares a driver's image entry point. In the firmware flavour it is the PE
// entry (/entry:Name); in the host flavour it is the one symbol a driver
// module exports, which the emulator looks up after loading the module.
#pragma once
#include "Uefi/UefiSpec.h"

#if defined(CORVANE_FIRMWARE)
#define EFI_DRIVER_ENTRY_POINT(Name) extern "C" EFI_STATUS EFIAPI Name(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
#else
#define EFI_DRIVER_ENTRY_POINT(Name) \
  extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI Name(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
#endif
