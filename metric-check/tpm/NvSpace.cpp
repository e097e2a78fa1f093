// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM2_NV_DefineSpace and TPM2_NV_UndefineSpace of the object's NV index,
// authorized with the record passed in (not the object's AuthSession).
#include "Library/DebugLib.h"
#include "tpm/ResponseCodes.h"
#include "tpm/Tpm2NvOperations.h"
#include "tpm/Tpm2Transport.h"

// Header, authHandle, authorizationSize, authorization, auth (2 + 64),
// publicInfo (2 + 14 + a 64-byte policy).
constexpr UINT32 TPM2_NV_DEFINE_COMMAND_CAPACITY =
    TPM2_HEADER_SIZE + 4 + 4 + TPM2_AUTH_AREA_MAX + 2 + MAX_DIGEST_BUFFER + 2 + 14 + MAX_DIGEST_BUFFER;
// Header, authHandle, nvIndex, authorizationSize, authorization.
constexpr UINT32 TPM2_NV_UNDEFINE_COMMAND_CAPACITY = TPM2_HEADER_SIZE + 4 + 4 + 4 + TPM2_AUTH_AREA_MAX;

namespace {

// The names of the command's parts whose sizes the define logs, packed, and
// each one's offset in the text with its size.
constexpr CHAR8 mNvDefineFieldNames[] = "Header\0AuthHandle\0AuthSessionSize\0AuthSession\0Auth\0NvPublic";

struct NV_DEFINE_FIELD_SIZE {
  UINT8 NameOffset;
  UINT8 Size;
};

constexpr NV_DEFINE_FIELD_SIZE mNvDefineFieldSizes[] = {
    {0, TPM2_HEADER_SIZE},
    {7, sizeof(TPM_HANDLE)},
    {18, sizeof(UINT32)},
    {34, sizeof(TPMS_AUTH_COMMAND)},
    {46, sizeof(TPM2B_AUTH)},
    {51, sizeof(TPM2B_NV_PUBLIC)},
};
static_assert(sizeof(TPMS_AUTH_COMMAND) <= 0xFF && sizeof(TPM2B_NV_PUBLIC) <= 0xFF, "each size fits its byte");

}  // namespace

/**
  Defines the object's NV index under its auth handle, with the object's
  size as dataSize, its authorization value as auth and NvPublic's name
  algorithm, attributes and policy.

  @param[in] This    The object.
  @param[in] Record  Authorization of the hierarchy, or NULL for the empty
                     password session.

  @retval EFI_SUCCESS            Defined, or already defined.
  @retval EFI_INVALID_PARAMETER  The NV index is 0 (nothing sent or logged),
                                 no protocol, an authorization value, policy
                                 or record member larger than 64 bytes.
  @retval EFI_DEVICE_ERROR       The response is too short for its header.
  @retval other                  The translation of a nonzero response code,
                                 or the status of SubmitCommand.
**/
EFI_STATUS Tpm2NvDefineSpace(TPM2_NV_OBJECT *This, CONST TPMS_AUTH_COMMAND *Record) {
  if (This->NvIndex == 0 || This->TrEEProtocolInstance == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // One call in a loop over a table costs fewer bytes than six calls.
  for (CONST NV_DEFINE_FIELD_SIZE &Field : mNvDefineFieldSizes) {
    DEBUG((DEBUG_INFO, "%a: %d \r\n", mNvDefineFieldNames + Field.NameOffset, (INT32)Field.Size));
  }
  // The record's address, as the low 32 bits that "%x" prints.
  DEBUG((DEBUG_INFO, "CopyAuthSessionCommand:inSession=%x\n", (UINT32)(UINTN)Record));

  This->NvPublic.nvPublic.nvIndex = This->NvIndex;
  UINT16 AuthSize = This->Auth.size;
  UINT16 PolicySize = This->NvPublic.nvPublic.authPolicy.size;
  if (AuthSize > MAX_DIGEST_BUFFER || PolicySize > MAX_DIGEST_BUFFER) {
    return EFI_INVALID_PARAMETER;
  }

  TPM2_LOCAL_BUFFER<TPM2_NV_DEFINE_COMMAND_CAPACITY> Command;
  ByteWriter Writer(Command.Bytes(), Command.Capacity());
  Tpm2BeginAuthorizedCommand(&Writer, TPM_CC_NV_DefineSpace, This->AuthHandle, NULL, Record);
  Writer.SizedBytesU16Be(This->Auth.buffer, AuthSize);
  UINTN PublicSizeField = Writer.BeginSizeU16Be();
  Writer.U32Be(This->NvIndex)
      .U16Be(This->NvPublic.nvPublic.nameAlg)
      .U32Be(This->NvPublic.nvPublic.attributes)
      .SizedBytesU16Be(This->NvPublic.nvPublic.authPolicy.buffer, PolicySize)
      .U16Be(This->NvSize)  // the size setting, not NvPublic's own dataSize
      .EndSizeU16Be(PublicSizeField);
  return Tpm2SendCommand(This->TrEEProtocolInstance, &Writer, "Tpm2NvDefineSpace - responseCode - %x\n",
                         Tpm2NvDefineSpaceStatus);
}

/**
  Removes the object's NV index under its auth handle.

  @param[in] This    The object.
  @param[in] Record  Authorization of the hierarchy, or NULL for the empty
                     password session.

  @retval EFI_SUCCESS            Removed (or TPM_RC_NV_DEFINED).
  @retval EFI_INVALID_PARAMETER  No protocol, or a record member larger than
                                 64 bytes.
  @retval EFI_DEVICE_ERROR       The response is too short for its header.
  @retval other                  The translation of a nonzero response code,
                                 or the status of SubmitCommand.
**/
EFI_STATUS Tpm2NvUnDefineSpace(TPM2_NV_OBJECT *This, CONST TPMS_AUTH_COMMAND *Record) {
  if (This->TrEEProtocolInstance == NULL) {
    DEBUG((DEBUG_ERROR, "TrEEProtocol is NULL\n"));
    return EFI_INVALID_PARAMETER;
  }

  TPM2_LOCAL_BUFFER<TPM2_NV_UNDEFINE_COMMAND_CAPACITY> Command;
  ByteWriter Writer(Command.Bytes(), Command.Capacity());
  Tpm2BeginAuthorizedCommand(&Writer, TPM_CC_NV_UndefineSpace, This->AuthHandle, &This->NvIndex, Record);
  return Tpm2SendCommand(This->TrEEProtocolInstance, &Writer, "Tpm2NvUnDefineSpace - responseCode - %x\n",
                         Tpm2NvUnDefineSpaceStatus);
}
