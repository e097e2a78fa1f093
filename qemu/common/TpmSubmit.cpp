// SPDX-License-Identifier: BSD-2-Clause-Patent
// SubmitCommand and the response header.
#include "TpmSubmit.h"

EFI_STATUS SubmitTpmCommand(IN EFI_TCG2_PROTOCOL *Tcg2, IN ByteWriter &Command, OUT UINT8 *Response,
                            IN UINTN ResponseSize, OUT UINT32 *ResponseCode, OUT UINT32 *Length) {
  if (EFI_ERROR(Tpm2FinishCommand(&Command))) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = Tcg2->SubmitCommand(Tcg2, (UINT32)Command.Size(), Command.Data(), (UINT32)ResponseSize, Response);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  TPM2_RESPONSE_HEADER Header;
  if (EFI_ERROR(Tpm2ReadResponseHeader(Response, (UINT32)ResponseSize, &Header)) ||
      Header.ResponseSize > ResponseSize) {
    return EFI_DEVICE_ERROR;
  }
  *ResponseCode = Header.ResponseCode;
  *Length = Header.Length;
  return EFI_SUCCESS;
}
