// SPDX-License-Identifier: BSD-2-Clause-Patent
// The object's password: SetTpm2bAuth builds the authorization record, and
// CopyAuthSessionCommand marshals a record (or the empty password session)
// into a command's authorization area.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "digest/Sha256.h"
#include "tpm/Tpm2NvOperations.h"

// The authorization value is a SHA-256 digest, whatever the hash policy.
constexpr UINT16 TPM2_NV_OBJECT_AUTH_SIZE = 32;

/**
  Sets the object's authorization value to the SHA-256 digest of Bytes and
  fills AuthSession with a password record carrying it.

  A second call reuses the record the first one allocated rather than
  leaking it.

  @param[in] This    The object.
  @param[in] Bytes   The bytes to digest; may be NULL only when Length is 0.
  @param[in] Length  Number of bytes.

  @retval EFI_SUCCESS            The value and the record are set.
  @retval EFI_INVALID_PARAMETER  Bytes is NULL and Length is not 0.
  @retval other                  The status of AllocatePool; the value is set
                                 but AuthSession stays NULL.
**/
EFI_STATUS SetTpm2bAuth(TPM2_NV_OBJECT *This, CONST VOID *Bytes, UINT32 Length) {
  if (Bytes == NULL && Length != 0) {
    return EFI_INVALID_PARAMETER;
  }

  // Straight into the object: no copy of the value is left to wipe.
  Sha256HashAll(Bytes, Length, This->Auth.buffer);
  This->Auth.size = TPM2_NV_OBJECT_AUTH_SIZE;

  if (This->AuthSession == NULL) {
    VOID *Record = NULL;
    EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, sizeof(TPMS_AUTH_COMMAND), &Record);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "SetTpm2bAuth AllocatePool Status:%r\r\n", Status));
      return Status;
    }
    This->AuthSession = static_cast<TPMS_AUTH_COMMAND *>(Record);
  }

  TPMS_AUTH_COMMAND *Session = This->AuthSession;
  ZeroMem(Session, sizeof(*Session));
  Session->sessionHandle = TPM_RS_PW;
  Session->hmac.size = This->Auth.size;
  CopyMem(Session->hmac.buffer, This->Auth.buffer, This->Auth.size);
  return EFI_SUCCESS;
}

/**
  Writes the authorization area after authorizationSize: Record big-endian,
  or the empty password session when Record is NULL.

  @param[in]     This    The object (not used; the record is the argument).
  @param[in]     Record  The authorization record, or NULL.
  @param[in,out] Out     The command being marshalled.

  @return  The number of bytes written (9 + nonce size + hmac size; 9 for the
           empty password session), or 0 when Out is NULL, Record has a
           member size above 64 (nothing written) or Out ran out of room (Out
           is then failed).
**/
UINT32 CopyAuthSessionCommand(TPM2_NV_OBJECT *This, CONST TPMS_AUTH_COMMAND *Record, ByteWriter *Out) {
  if (Out == NULL) {
    return 0;
  }
  UINTN Start = Out->Size();
  if (Record == NULL) {
    // TPM_RS_PW, empty nonce, no attributes, empty password.
    Out->U32Be(TPM_RS_PW).U16Be(0).U8(0).U16Be(0);
  } else {
    UINT16 NonceSize = Record->nonce.size;
    UINT16 HmacSize = Record->hmac.size;
    if (NonceSize > MAX_DIGEST_BUFFER || HmacSize > MAX_DIGEST_BUFFER) {
      return 0;
    }
    Out->U32Be(Record->sessionHandle)
        .SizedBytesU16Be(Record->nonce.buffer, NonceSize)
        .U8(Record->sessionAttributes)
        .SizedBytesU16Be(Record->hmac.buffer, HmacSize);
  }
  if (!Out->Ok()) {
    return 0;
  }
  return (UINT32)(Out->Size() - Start);
}
