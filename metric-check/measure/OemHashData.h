// SPDX-License-Identifier: BSD-2-Clause-Patent
// The digest front end: every metric digest goes through OemHashData.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "Uefi/UefiSpec.h"

// The runtime services the hash policy is read through: handed over by the
// run (KeepRunSystemTable) before it measures anything; NULL until then.
extern EFI_RUNTIME_SERVICES *mRuntimeServices;

// Offset of the hash-policy byte in the Setup variable, and the value that
// selects SHA-256 (anything else selects SM3).
constexpr UINTN SETUP_HASH_POLICY_OFFSET = 52;
constexpr UINT8 SETUP_HASH_POLICY_SHA256 = 1;
// The Setup variable is read into a stack buffer of this size.
constexpr UINTN SETUP_VARIABLE_READ_SIZE = 384;

/**
  Hashes DataSize bytes with the algorithm the Setup variable selects,
  reading the variable again on every call.

  @param[in]  Data      The bytes to hash; may be NULL only when DataSize is 0.
  @param[in]  DataSize  Byte count (word-sized).
  @param[out] Digest    The caller's 32-byte buffer, written only on success;
                        may overlap Data.

  @retval EFI_SUCCESS           Digest holds the SHA-256 or SM3 digest.
  @retval EFI_NOT_READY         The run has not kept the runtime-services table yet.
  @retval EFI_NOT_FOUND         There is no Setup variable.
  @retval EFI_BUFFER_TOO_SMALL  The Setup variable is larger than 384 bytes.
  @retval other                 Any other error status of GetVariable.
**/
EFI_STATUS OemHashData(IN CONST VOID *Data, IN UINTN DataSize, OUT UINT8 *Digest);
