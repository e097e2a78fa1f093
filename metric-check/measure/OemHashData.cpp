// SPDX-License-Identifier: BSD-2-Clause-Patent
// OemHashData: the hash policy from the Setup variable, then SHA-256 or SM3.
#include "measure/OemHashData.h"

#include "Guid/Variables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "digest/Sha256.h"
#include "digest/Sm3.h"

// Constant-initialised: no constructor runs before the run sets it.
EFI_RUNTIME_SERVICES *mRuntimeServices = NULL;

namespace {

constexpr CHAR16 SETUP_VARIABLE_NAME[] = u"Setup";

static_assert(SHA256_DIGEST_SIZE == 32 && SM3_DIGEST_SIZE == 32, "a metric digest is 32 bytes either way");
static_assert(SETUP_HASH_POLICY_OFFSET < SETUP_VARIABLE_READ_SIZE, "the policy byte lies inside the read buffer");

}  // namespace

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
EFI_STATUS OemHashData(IN CONST VOID *Data, IN UINTN DataSize, OUT UINT8 *Digest) {
  // The run sets the table before it measures anything. Without it there is
  // no way to read the policy: return at once, reading nothing and leaving
  // Digest untouched, as for any other unreadable policy.
  if (mRuntimeServices == NULL) {
    return EFI_NOT_READY;
  }

  UINT8 Setup[SETUP_VARIABLE_READ_SIZE];
  UINTN SetupSize = sizeof(Setup);
  EFI_STATUS Status = mRuntimeServices->GetVariable(const_cast<CHAR16 *>(SETUP_VARIABLE_NAME), &gSetupVariableGuid,
                                                    NULL, &SetupSize, Setup);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "GetVariable Setup  %r \n", Status));
    return Status;
  }

  // The buffer is not cleared before the read, so a variable of 52 bytes or
  // fewer leaves byte 52 holding stale stack. Decide from the size that
  // GetVariable returned: without a policy byte, SM3, the default.
  BOOLEAN UseSha256 = SetupSize > SETUP_HASH_POLICY_OFFSET && Setup[SETUP_HASH_POLICY_OFFSET] == SETUP_HASH_POLICY_SHA256;

  UINT8 Result[SHA256_DIGEST_SIZE];
  if (UseSha256) {
    Status = Sha256HashAll(Data, DataSize, Result);
  } else {
    Status = Sm3HashAll(Data, DataSize, Result);
  }
  if (!EFI_ERROR(Status)) {
    CopyMem(Digest, Result, sizeof(Result));
  }
  DEBUG((DEBUG_ERROR, "Hash Data  %r \n", Status));
  return Status;
}
