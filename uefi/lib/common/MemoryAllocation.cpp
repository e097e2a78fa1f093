// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pool memory through boot services.
#include "Library/BaseMemoryLib.h"
#include "Library/UefiLib.h"

/**
  Allocates EfiBootServicesData pool.

  @param[in] AllocationSize  Bytes to allocate.

  @return The block, or NULL when boot services are not known yet or the
          allocation fails.
**/
VOID *AllocatePool(IN UINTN AllocationSize) {
  if (gBS == NULL) {
    return NULL;
  }
  VOID *Buffer = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

/**
  Allocates EfiBootServicesData pool filled with zeros.

  @param[in] AllocationSize  Bytes to allocate.

  @return The zeroed block, or NULL on failure.
**/
VOID *AllocateZeroPool(IN UINTN AllocationSize) {
  VOID *Buffer = AllocatePool(AllocationSize);
  if (Buffer != NULL) {
    ZeroMem(Buffer, AllocationSize);
  }
  return Buffer;
}

/**
  Returns a pool block. NULL is ignored, so a guard or an error path may free
  a block that was never allocated.

  @param[in] Buffer  Block from AllocatePool or AllocateZeroPool, or NULL.
**/
VOID FreePool(IN VOID *Buffer) {
  if (Buffer == NULL || gBS == NULL) {
    return;
  }
  gBS->FreePool(Buffer);
}
