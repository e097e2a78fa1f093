// SPDX-License-Identifier: BSD-2-Clause-Patent
// The frame of every TPM 2.0 command and response, for every image that
// talks to a TPM through TCG2 (the metric check, the support module, the
// test-only drivers): a command's header (tag, commandSize, commandCode)
// written first and its size filled in last, and a response's header (tag,
// responseSize, responseCode) read at its fixed positions. What a caller
// requires of the tag or of the size is its own check.
#pragma once
#include "IndustryStandard/Tpm20.h"
#include "Library/ByteStream.h"

constexpr UINT32 TPM2_HEADER_SIZE = 10;
// commandSize sits after the 2-byte tag.
constexpr UINTN TPM2_COMMAND_SIZE_OFFSET = 2;

// The response header, read at its fixed positions.
struct TPM2_RESPONSE_HEADER {
  UINT32 ResponseSize;  // as the TPM sent it
  TPM_RC ResponseCode;
  UINT32 Length;        // bytes that may be read: ResponseSize bounded by the capacity
};

/**
  Starts a command: tag, a commandSize that Tpm2FinishCommand fills in, and
  the command code.

  @param[in,out] Command      The empty command buffer.
  @param[in]     Tag          TPM_ST_SESSIONS or TPM_ST_NO_SESSIONS.
  @param[in]     CommandCode  The command.
**/
inline VOID Tpm2BeginCommand(IN OUT ByteWriter *Command, IN TPM_ST Tag, IN TPM_CC CommandCode) {
  Command->U16Be(Tag).U32Be(0).U32Be(CommandCode);
}

/**
  Fills in commandSize once every field is written: the one check of a
  command's marshalling.

  @param[in,out] Command  The marshalled command.

  @retval EFI_SUCCESS           The command is complete.
  @retval EFI_BUFFER_TOO_SMALL  A field did not fit in the command buffer.
  @retval other                 The status with which a field failed the
                                writer (ByteWriter::Fail).
**/
inline EFI_STATUS Tpm2FinishCommand(IN OUT ByteWriter *Command) {
  if (!Command->Ok()) {
    return Command->Status();
  }
  if (!Command->PatchU32Be(TPM2_COMMAND_SIZE_OFFSET, (UINT32)Command->Size())) {
    return EFI_BUFFER_TOO_SMALL;
  }
  return EFI_SUCCESS;
}

/**
  Reads responseSize and responseCode. SubmitCommand reports only a status,
  so the bytes that may be read are those the TPM claims, bounded by the
  capacity.

  @param[in]  Response  The response buffer.
  @param[in]  Capacity  Its output capacity.
  @param[out] Header    ResponseSize is always filled in; the other fields
                        only on success.

  @retval EFI_SUCCESS       The header is readable.
  @retval EFI_DEVICE_ERROR  The response is shorter than its header. A TPM
                            that answers this way is broken, the same class of
                            failure as an unknown response code.
**/
inline EFI_STATUS Tpm2ReadResponseHeader(IN CONST UINT8 *Response, IN UINT32 Capacity,
                                         OUT TPM2_RESPONSE_HEADER *Header) {
  UINT32 ResponseSize = 0;
  TPM_RC ResponseCode = 0;
  ByteReader Reader(Response, Capacity);
  Reader.Skip(2).U32Be(&ResponseSize).U32Be(&ResponseCode);  // the tag: Tpm2ResponseTag
  Header->ResponseSize = ResponseSize;
  // The code lies inside every response that has its whole header.
  UINT32 Length = ResponseSize < Capacity ? ResponseSize : Capacity;
  if (!Reader.Ok() || Length < TPM2_HEADER_SIZE) {
    return EFI_DEVICE_ERROR;
  }
  Header->ResponseCode = ResponseCode;
  Header->Length = Length;
  return EFI_SUCCESS;
}

/**
  The tag of a response whose header Tpm2ReadResponseHeader read: for a
  caller that requires one (most need not look at it).

  @param[in] Response  The response buffer.

  @return TPM_ST_NO_SESSIONS or TPM_ST_SESSIONS from a well-behaved TPM.
**/
inline TPM_ST Tpm2ResponseTag(IN CONST UINT8 *Response) { return (TPM_ST)((Response[0] << 8) | Response[1]); }
