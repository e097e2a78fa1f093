// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tables a driver keeps from its entry point.
#include "Library/UefiLib.h"

// In an EDK II build the platform's UefiBootServicesTableLib and
// UefiRuntimeServicesTableLib define and set them.
#if !defined(CORVANE_EDK2)
EFI_HANDLE gImageHandle = NULL;
EFI_SYSTEM_TABLE *gST = NULL;
EFI_BOOT_SERVICES *gBS = NULL;
EFI_RUNTIME_SERVICES *gRT = NULL;
#endif

/**
  Keeps the image handle and the system, boot-services and runtime-services
  tables for the rest of the library and the driver.

  @param[in] ImageHandle  The driver's image handle.
  @param[in] SystemTable  The UEFI System Table.

  @retval EFI_SUCCESS            The tables are kept.
  @retval EFI_INVALID_PARAMETER  SystemTable or its BootServices is NULL; the
                                 tables are left unset.
**/
EFI_STATUS UefiLibConstructor(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == NULL || SystemTable->BootServices == NULL) {
    return EFI_INVALID_PARAMETER;
  }
#if !defined(CORVANE_EDK2)
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
#endif
  return EFI_SUCCESS;
}
