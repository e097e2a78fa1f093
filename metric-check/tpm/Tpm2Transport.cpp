// SPDX-License-Identifier: BSD-2-Clause-Patent
// Authorization area, submission and the exchange around them: the parts
// every command of the Tpm2NvObject has in common.
#include "tpm/Tpm2Transport.h"

#include "Library/DebugLib.h"
#include "tpm/Tpm2NvOperations.h"

VOID Tpm2BeginAuthorizedCommand(IN OUT ByteWriter *Command, IN TPM_CC CommandCode, IN TPM_HANDLE AuthHandle,
                                IN CONST TPM_HANDLE *NvIndex OPTIONAL, IN CONST TPMS_AUTH_COMMAND *Record OPTIONAL) {
  Tpm2BeginCommand(Command, TPM_ST_SESSIONS, CommandCode);
  Command->U32Be(AuthHandle);
  if (NvIndex != NULL) {
    Command->U32Be(*NvIndex);
  }
  UINTN SizeOffset = Command->Size();
  Command->U32Be(0);
  // The object is not needed: the record is the argument.
  UINT32 Count = CopyAuthSessionCommand(NULL, Record, Command);
  // No bytes: a record that cannot be sent, or a command out of room. The
  // latter failed the writer already, and a failed writer keeps its status.
  if (Count == 0 || !Command->PatchU32Be(SizeOffset, Count)) {
    Command->Fail(EFI_INVALID_PARAMETER);
  }
}

EFI_STATUS Tpm2SubmitCommand(IN EFI_TCG2_PROTOCOL *Protocol, IN CONST ByteWriter &Command, OUT UINT8 *Response,
                             IN UINT32 Capacity) {
  return Protocol->SubmitCommand(Protocol, (UINT32)Command.Size(), Command.Data(), Capacity, Response);
}

EFI_STATUS Tpm2Exchange(IN EFI_TCG2_PROTOCOL *Protocol, IN OUT ByteWriter *Command, OUT UINT8 *Response,
                        IN UINT32 Capacity, IN CONST CHAR8 *ErrorFormat OPTIONAL, OUT TPM2_RESPONSE_HEADER *Header) {
  EFI_STATUS Status = Tpm2FinishCommand(Command);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Tpm2SubmitCommand(Protocol, *Command, Response, Capacity);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (EFI_ERROR(Tpm2ReadResponseHeader(Response, Capacity, Header))) {
    return EFI_DEVICE_ERROR;
  }
  if (Header->ResponseCode != TPM_RC_SUCCESS && ErrorFormat != NULL) {
    DEBUG((DEBUG_ERROR, ErrorFormat, Header->ResponseCode));
  }
  return EFI_SUCCESS;
}

EFI_STATUS Tpm2SendCommand(IN EFI_TCG2_PROTOCOL *Protocol, IN OUT ByteWriter *Command, IN CONST CHAR8 *ErrorFormat,
                           IN TPM2_RESPONSE_CODE_STATUS Translate) {
  TPM2_RESPONSE_BUFFER<TPM2_AUTH_RESPONSE_CAPACITY> Response;
  TPM2_RESPONSE_HEADER Header;
  EFI_STATUS Status = Tpm2Exchange(Protocol, Command, Response.Bytes(), Response.Capacity(), ErrorFormat, &Header);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Translate(Header.ResponseCode);
}
