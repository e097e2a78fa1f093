// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM2_HierarchyChangeAuth: a new authorization value for a hierarchy.
#include "Library/DebugLib.h"
#include "tpm/Tpm2NvOperations.h"
#include "tpm/Tpm2Transport.h"

// Header, authHandle, authorizationSize, authorization, newAuth (2 + 64).
constexpr UINT32 TPM2_HIERARCHY_CHANGE_AUTH_COMMAND_CAPACITY =
    TPM2_HEADER_SIZE + 4 + 4 + TPM2_AUTH_AREA_MAX + 2 + MAX_DIGEST_BUFFER;

/**
  Sets a new authorization value for the hierarchy AuthHandle.

  @param[in] This        The object (only its protocol is used).
  @param[in] AuthHandle  The hierarchy, e.g. TPM_RH_PLATFORM.
  @param[in] Record      Authorization with the current value, or NULL for
                         the empty password session.
  @param[in] NewAuth     The new value, host order.

  @retval EFI_SUCCESS            The TPM took the new value.
  @retval EFI_INVALID_PARAMETER  No protocol, NewAuth is NULL, or NewAuth or
                                 a record member is larger than 64 bytes.
  @retval EFI_BUFFER_TOO_SMALL   responseSize is above 147.
  @retval EFI_DEVICE_ERROR       A nonzero response code, or a response too
                                 short for its header.
  @retval other                  The status of SubmitCommand.
**/
EFI_STATUS HierarchyChangeAuth(TPM2_NV_OBJECT *This, UINT32 AuthHandle, CONST TPMS_AUTH_COMMAND *Record,
                               CONST TPM2B_AUTH *NewAuth) {
  if (This->TrEEProtocolInstance == NULL || NewAuth == NULL || NewAuth->size > MAX_DIGEST_BUFFER) {
    return EFI_INVALID_PARAMETER;
  }

  TPM2_LOCAL_BUFFER<TPM2_HIERARCHY_CHANGE_AUTH_COMMAND_CAPACITY> Command;
  ByteWriter Writer(Command.Bytes(), Command.Capacity());
  Tpm2BeginAuthorizedCommand(&Writer, TPM_CC_HierarchyChangeAuth, AuthHandle, NULL, Record);
  Writer.SizedBytesU16Be(NewAuth->buffer, NewAuth->size);

  TPM2_RESPONSE_BUFFER<TPM2_AUTH_RESPONSE_CAPACITY> Response;
  TPM2_RESPONSE_HEADER Header;
  // The code is logged here, not by the exchange: an oversized claim is
  // reported before anything else of the response. (A response too short for
  // its header never claims that much.)
  EFI_STATUS Status =
      Tpm2Exchange(This->TrEEProtocolInstance, &Writer, Response.Bytes(), Response.Capacity(), NULL, &Header);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Header.ResponseSize > TPM2_AUTH_RESPONSE_CAPACITY) {
    DEBUG((DEBUG_ERROR, "HierarchyChangeAuth: Response size too large! %d\r\n", Header.ResponseSize));
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Header.ResponseCode != TPM_RC_SUCCESS) {
    DEBUG((DEBUG_ERROR, "HierarchyChangeAuth: Response Code error! 0x%08x\r\n", Header.ResponseCode));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}
