// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM2_NV_Read and TPM2_NV_Write of the object's NV index, authorized with
// the object's AuthSession or the empty password session.
#include "tpm/ResponseCodes.h"
#include "tpm/Tpm2NvOperations.h"
#include "tpm/Tpm2Transport.h"

// Header, authHandle, nvIndex, authorizationSize, then the two u16 parameters.
constexpr UINT32 TPM2_NV_READ_COMMAND_CAPACITY = TPM2_HEADER_SIZE + 4 + 4 + 4 + TPM2_AUTH_AREA_MAX + 2 + 2;
// As above, with the data between size and offset.
constexpr UINT32 TPM2_NV_WRITE_COMMAND_CAPACITY = TPM2_NV_READ_COMMAND_CAPACITY + MAX_NV_BUFFER_SIZE;
// parameterSize precedes the response parameters of a sessions response.
constexpr UINTN TPM2_NV_READ_DATA_SIZE_OFFSET = TPM2_HEADER_SIZE + 4;

/**
  Checks and marshals the part NV read and NV write share: header, the two
  handles and the authorization area.

  @param[in]     This         The object.
  @param[in]     Data         The caller's data or output buffer.
  @param[in,out] Command      The empty command buffer.
  @param[in]     CommandCode  TPM_CC_NV_Read or TPM_CC_NV_Write.

  @retval EFI_SUCCESS            Marshalled (Tpm2FinishCommand checks it).
  @retval EFI_INVALID_PARAMETER  No protocol, or Data is NULL.
  @retval EFI_BAD_BUFFER_SIZE    The object's size is above 1024.
**/
STATIC EFI_STATUS BeginNvAccess(TPM2_NV_OBJECT *This, CONST VOID *Data, ByteWriter *Command, TPM_CC CommandCode) {
  if (This->TrEEProtocolInstance == NULL || Data == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // One command carries the whole transfer, so a larger size could never be
  // answered into TPM2B_MAX_NV_BUFFER.
  if (This->NvSize > TPM2_NV_TRANSFER_MAX) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Tpm2BeginAuthorizedCommand(Command, CommandCode, This->AuthHandle, &This->NvIndex, This->AuthSession);
  return EFI_SUCCESS;
}

/**
  Reads the object's size bytes of its NV index at Offset.

  @param[in]  This    The object.
  @param[in]  Offset  Offset in the index.
  @param[out] Out     Receives the data and its size; written only on success.

  @retval EFI_SUCCESS            Out holds the data.
  @retval EFI_INVALID_PARAMETER  No protocol, or Out is NULL.
  @retval EFI_BAD_BUFFER_SIZE    The object's size is above 1024; nothing sent.
  @retval EFI_DEVICE_ERROR       The response is too short for its fields, or
                                 its data size exceeds the size asked for.
  @retval other                  The translation of a nonzero response code,
                                 or the status of SubmitCommand.
**/
EFI_STATUS Tpm2NvRead(TPM2_NV_OBJECT *This, UINT16 Offset, TPM2B_MAX_NV_BUFFER *Out) {
  TPM2_LOCAL_BUFFER<TPM2_NV_READ_COMMAND_CAPACITY> Command;
  ByteWriter Writer(Command.Bytes(), Command.Capacity());
  EFI_STATUS Status = BeginNvAccess(This, Out, &Writer, TPM_CC_NV_Read);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Writer.U16Be(This->NvSize).U16Be(Offset);

  TPM2_RESPONSE_BUFFER<TPM2_NV_READ_RESPONSE_CAPACITY> Response;
  TPM2_RESPONSE_HEADER Header;
  Status = Tpm2Exchange(This->TrEEProtocolInstance, &Writer, Response.Bytes(), Response.Capacity(),
                        "Tpm2NvRead - responseCode - %x\n", &Header);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Header.ResponseCode != TPM_RC_SUCCESS) {
    return Tpm2NvReadStatus(Header.ResponseCode);
  }

  // A conformant TPM returns exactly the size asked for. More than that (and
  // so more than 1024) is refused as a broken answer rather than clamped:
  // the caller must not take a truncated record for the real one. A short
  // response is refused the same way.
  UINT16 DataSize = 0;
  ByteReader Reader(Response.Bytes(), Header.Length);
  Reader.Seek(TPM2_NV_READ_DATA_SIZE_OFFSET).U16Be(&DataSize);
  if (!Reader.Ok() || DataSize > This->NvSize || Reader.Remaining() < DataSize) {
    return EFI_DEVICE_ERROR;
  }
  Reader.Bytes(Out->buffer, DataSize);
  Out->size = DataSize;
  return Status;
}

/**
  Writes the first size bytes of Data to the object's NV index at Offset.

  @param[in] This    The object.
  @param[in] Data    At least the object's size bytes.
  @param[in] Offset  Offset in the index.

  @retval EFI_SUCCESS            Written.
  @retval EFI_INVALID_PARAMETER  No protocol, or Data is NULL.
  @retval EFI_BAD_BUFFER_SIZE    The object's size is above 1024; nothing sent.
  @retval EFI_DEVICE_ERROR       The response is too short for its header.
  @retval other                  The translation of a nonzero response code,
                                 or the status of SubmitCommand.
**/
EFI_STATUS Tpm2NvWrite(TPM2_NV_OBJECT *This, CONST VOID *Data, UINT16 Offset) {
  TPM2_LOCAL_BUFFER<TPM2_NV_WRITE_COMMAND_CAPACITY> Command;
  ByteWriter Writer(Command.Bytes(), Command.Capacity());
  EFI_STATUS Status = BeginNvAccess(This, Data, &Writer, TPM_CC_NV_Write);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Writer.SizedBytesU16Be(Data, This->NvSize).U16Be(Offset);
  return Tpm2SendCommand(This->TrEEProtocolInstance, &Writer, "Tpm2NvWrite - responseCode - %x\n", Tpm2NvWriteStatus);
}
