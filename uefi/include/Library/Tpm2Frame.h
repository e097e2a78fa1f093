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
  TPM_ST Tag;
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
  Reads tag, responseSize and responseCode. SubmitCommand reports only a
  status, so the bytes that may be read are those the TPM claims, bounded by
  the capacity.

  @param[in]  Response  The response buffer.
  @param[in]  Capacity  Its output capacity.
  @param[out] Header    Tag and ResponseSize are filled in as far as the
                        capacity holds them; the other fields only on
                        success.

  @retval EFI_SUCCESS       The header is readable.
  @retval EFI_DEVICE_ERROR  The response is shorter than its header. A TPM
                            that answers this way is broken, the same class of
                            failure as an unknown response code.
**/
inline EFI_STATUS Tpm2ReadResponseHeader(IN CONST UINT8 *Response, IN UINT32 Capacity,
                                         OUT TPM2_RESPONSE_HEADER *Header) {
  TPM_ST Tag = 0;
  UINT32 ResponseSize = 0;
  TPM_RC ResponseCode = 0;
  ByteReader Reader(Response, Capacity);
  Reader.U16Be(&Tag).U32Be(&ResponseSize).U32Be(&ResponseCode);
  Header->Tag = Tag;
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
