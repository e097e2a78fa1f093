// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tables a driver keeps from its entry point, and pool memory through them.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "Uefi/UefiSpec.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// The library constructor every driver entry runs first: keeps the image
// handle and the system, boot-services and runtime-services tables.
EFI_STATUS UefiLibConstructor(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// EfiBootServicesData pool through gBS; NULL on failure.
VOID *AllocatePool(IN UINTN AllocationSize);
VOID *AllocateZeroPool(IN UINTN AllocationSize);
VOID FreePool(IN VOID *Buffer);

// Owns one pool block and frees it on every return path.
class PoolGuard {
 public:
  PoolGuard() = default;
  explicit PoolGuard(VOID *Buffer) : mBuffer(Buffer) {}
  PoolGuard(const PoolGuard &) = delete;
  PoolGuard &operator=(const PoolGuard &) = delete;
  ~PoolGuard() { Reset(); }
  VOID Reset(VOID *Buffer = NULL) {
    if (mBuffer != NULL) {
      FreePool(mBuffer);
    }
    mBuffer = Buffer;
  }
  // Hands the block on; the guard no longer frees it.
  VOID *Release() {
    VOID *Buffer = mBuffer;
    mBuffer = NULL;
    return Buffer;
  }
  VOID *Get() const { return mBuffer; }
  template <typename T> T *As() const { return static_cast<T *>(mBuffer); }

 private:
  VOID *mBuffer = NULL;
};
