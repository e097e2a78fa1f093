// SPDX-License-Identifier: BSD-2-Clause-Patent
// SubmitCommand and the response header.
#include "TpmSubmit.h"

EFI_STATUS SubmitTpmCommand(IN EFI_TCG2_PROTOCOL *Tcg2, IN ByteWriter &Command, OUT UINT8 *Response,
                            IN UINTN ResponseSize, OUT UINT32 *ResponseCode, OUT UINT32 *Length) {
  if (!Command.Ok() || !Command.PatchU32Be(2, (UINT32)Command.Size())) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = Tcg2->SubmitCommand(Tcg2, (UINT32)Command.Size(), Command.Data(), (UINT32)ResponseSize, Response);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 Tag = 0;
  ByteReader Header(Response, ResponseSize);
  Header.U16Be(&Tag).U32Be(Length).U32Be(ResponseCode);
  if (!Header.Ok() || *Length < kResponseHeaderSize || *Length > ResponseSize) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}
