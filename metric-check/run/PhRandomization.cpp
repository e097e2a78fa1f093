// SPDX-License-Identifier: BSD-2-Clause-Patent
// PhRandomization: request length from TpmPolicyProtocol, the random bytes,
// the CMOS copy and HierarchyChangeAuth.
#include "run/PhRandomization.h"

#include "IndustryStandard/Tpm20.h"
#include "bmc/LocateInterface.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/IoLib.h"
#include "Library/RngLib.h"
#include "Library/UefiLib.h"
#include "Protocol/PlatformOem.h"

UINT16 mPhAuthRequestLength = PH_AUTH_REQUEST_LENGTH_UNKNOWN;

namespace {

/**
  Locates TpmPolicyProtocol; a GUID installed without a record counts as
  not found.

  @param[out] Policy  The record, or NULL when there is none.

  @retval EFI_SUCCESS  *Policy set.
  @retval other        Not found; *Policy is NULL.
**/
EFI_STATUS LocateTpmPolicy(OUT TPM_POLICY_PROTOCOL **Policy) {
  return LocateInterface(&gTpmPolicyProtocolGuid, (VOID **)Policy);
}

/**
  Decides how many random bytes to request. The first decision that names a
  length is kept for the life of the image.

  @param[out] Length  20 or 32, or 0xFFFF when the policy names neither.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS PhAuthRequestLength(OUT UINT16 *Length) {
  if (mPhAuthRequestLength == PH_AUTH_REQUEST_LENGTH_UNKNOWN) {
    TPM_POLICY_PROTOCOL *Policy;
    if (EFI_ERROR(LocateTpmPolicy(&Policy)) || Policy->PhAuthDigestSize == PH_AUTH_DIGEST_SIZE_SHA1) {
      mPhAuthRequestLength = PH_AUTH_REQUEST_LENGTH_SHA1;
    } else if (Policy->PhAuthDigestSize == PH_AUTH_DIGEST_SIZE_SHA256) {
      mPhAuthRequestLength = PH_AUTH_REQUEST_LENGTH_SHA256;
    }
  }
  *Length = mPhAuthRequestLength;
  return EFI_SUCCESS;
}

/**
  Fills Out with RDRAND numbers, all 32 bits of each, up to 10 attempts per
  number.

  @param[out] Out   The bytes; fully written only on success.
  @param[in]  Size  A multiple of 4.

  @retval EFI_SUCCESS    Every number was delivered.
  @retval EFI_NOT_READY  Some number was not delivered in 10 attempts.
**/
EFI_STATUS RdRandFill(OUT UINT8 *Out, IN UINTN Size) {
  for (UINTN Offset = 0; Offset + sizeof(UINT32) <= Size; Offset += sizeof(UINT32)) {
    UINT32 Number = 0;
    BOOLEAN Delivered = FALSE;
    for (UINTN Attempt = 0; Attempt < PH_AUTH_RDRAND_ATTEMPTS && !Delivered; Attempt++) {
      Delivered = GetRandomNumber32(&Number);
    }
    if (!Delivered) {
      return EFI_NOT_READY;
    }
    CopyMem(Out + Offset, &Number, sizeof(Number));
    SecureZeroMem(&Number, sizeof(Number));
  }
  return EFI_SUCCESS;
}

/**
  Fills the new authorization's buffer with random bytes: Length from the
  object, or when that fails (a 0xFFFF request included) 16 bytes from the
  object, or 16 from RDRAND.

  The choice of the second sources is ours: a failed request must never
  leave a zero, stale or otherwise known value to become the platform
  authorization.

  @param[in]     Object   The run's first object.
  @param[in]     Length   The bytes requested first.
  @param[in,out] NewAuth  Cleared by the caller; buffer filled on success.

  @retval EFI_SUCCESS    At least the first 16 bytes are random.
  @retval EFI_NOT_READY  No source delivered.
**/
EFI_STATUS FillPhAuth(IN TPM2_NV_OBJECT *Object, IN UINT16 Length, IN OUT TPM2B_AUTH *NewAuth) {
  if (!EFI_ERROR(Object->Tpm2GetRandom(Object, Length, NewAuth->buffer))) {
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(Object->Tpm2GetRandom(Object, PH_AUTH_SIZE, NewAuth->buffer))) {
    return EFI_SUCCESS;
  }
  return RdRandFill(NewAuth->buffer, PH_AUTH_SIZE);
}

/**
  Writes the 16 authorization bytes to CMOS indices 0x70 to 0x7F, each as an
  index write to port 0x72 followed by a data write to port 0x73.

  @param[in] Bytes  16 bytes.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS WritePhAuthToCmos(IN CONST UINT8 *Bytes) {
  for (UINT8 Index = 0; Index < PH_AUTH_SIZE; Index++) {
    IoWrite8(PH_AUTH_CMOS_INDEX_PORT, (UINT8)(PH_AUTH_CMOS_FIRST_INDEX + Index));
    IoWrite8(PH_AUTH_CMOS_DATA_PORT, Bytes[Index]);
  }
  return EFI_SUCCESS;
}

}  // namespace

static_assert(PH_AUTH_SIZE % sizeof(UINT32) == 0, "RDRAND fills whole numbers");
static_assert(PH_AUTH_REQUEST_LENGTH_SHA256 <= MAX_DIGEST_BUFFER, "a named request fits the buffer");

/**
  Replaces the platform-hierarchy authorization with 16 random bytes, unless
  TpmPolicyProtocol switches the step off: writes them to CMOS indices 0x70
  to 0x7F (ports 0x72/0x73), then sends HierarchyChangeAuth for
  TPM_RH_PLATFORM with the empty password session. The bytes are cleared
  from memory before return and never logged.

  When the request of mPhAuthRequestLength bytes fails (a request of
  0xFFFF bytes included), the 16 bytes come from a second Tpm2GetRandom of
  exactly 16 bytes, and failing that from RDRAND. With no source delivering,
  CMOS is not written and no authorization is sent: a zero or known value
  would be no authorization at all. The platform hierarchy is switched off
  instead (TPM2_HierarchyControl), so it is not left open under the empty
  password either. The same is done when HierarchyChangeAuth fails.

  @param[in] Tpm2NvObject  The run's first object, used for every command.

  @retval EFI_SUCCESS    The step is switched off, or the bytes were written
                         and HierarchyChangeAuth sent (a failure of it
                         switches the hierarchy off; not reported further).
  @retval EFI_NOT_READY  No source delivered random bytes; the hierarchy was
                         switched off (that command's status is not looked
                         at).
**/
EFI_STATUS PhRandomization(IN TPM2_NV_OBJECT *Tpm2NvObject) {
  TPM_POLICY_PROTOCOL *Policy;
  if (!EFI_ERROR(LocateTpmPolicy(&Policy)) && Policy->PhRandomization == 0) {
    DEBUG((DEBUG_INFO, "DisablePhRandomization has been set. Returning\n"));
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "Setting PhRandomization\n"));

  UINT16 Length = 0;
  PhAuthRequestLength(&Length);

  TPM2B_AUTH NewAuth;
  ZeroMem(&NewAuth, sizeof(NewAuth));
  EFI_STATUS Status = FillPhAuth(Tpm2NvObject, Length, &NewAuth);
  if (EFI_ERROR(Status)) {
    // Whatever the buffer holds now is zero or known: it must not become
    // the authorization, and the empty one must not stay either.
    SecureZeroMem(&NewAuth, sizeof(NewAuth));
    DEBUG((DEBUG_ERROR, "PhRandomization: no random bytes, platform hierarchy disabled\n"));
    DisablePlatformHierarchy(Tpm2NvObject);
    return EFI_NOT_READY;
  }
  // Only the first 16 bytes are used, whether 20 or 32 were requested.
  NewAuth.size = PH_AUTH_SIZE;

  WritePhAuthToCmos(NewAuth.buffer);
  Status = Tpm2NvObject->HierarchyChangeAuth(Tpm2NvObject, TPM_RH_PLATFORM, NULL, &NewAuth);
  SecureZeroMem(&NewAuth, sizeof(NewAuth));
  // A change that did not take (a lost command or response) may leave the
  // hierarchy open under the empty password; switching it off closes that.
  // If the change did take, the empty password no longer authorizes this
  // and the TPM refuses it, harmlessly.
  if (EFI_ERROR(Status)) {
    DisablePlatformHierarchy(Tpm2NvObject);
  }
  return EFI_SUCCESS;
}
