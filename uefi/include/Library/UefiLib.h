// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tables a driver keeps from its entry point, and pool memory through them.
// In an EDK II build the tables are the platform's UefiBootServicesTableLib
// and UefiRuntimeServicesTableLib, whose constructors set them before the
// driver's entry, and pool memory is its MemoryAllocationLib
// (Library/LibraryClass.h).
#pragma once
#include "Library/LibraryClass.h"
#include "Uefi/UefiBaseType.h"
#include "Uefi/UefiSpec.h"

CORVANE_LIBRARY_CLASS_BEGIN
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
CORVANE_LIBRARY_CLASS_END

// The library constructor every driver entry runs first: keeps the image
// handle and the system, boot-services and runtime-services tables (in an
// EDK II build it only checks them: the platform's libraries keep them).
EFI_STATUS UefiLibConstructor(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// EfiBootServicesData pool through gBS; NULL on failure. The callers free
// only what they allocated (FreePool of NULL is not called: EDK II's
// MemoryAllocationLib asserts on it).
CORVANE_LIBRARY_CLASS_BEGIN
VOID *CORVANE_LIBRARY_CLASS_API AllocatePool(IN UINTN AllocationSize);
VOID *CORVANE_LIBRARY_CLASS_API AllocateZeroPool(IN UINTN AllocationSize);
VOID CORVANE_LIBRARY_CLASS_API FreePool(IN VOID *Buffer);
CORVANE_LIBRARY_CLASS_END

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
