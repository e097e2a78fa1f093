// SPDX-License-Identifier: BSD-2-Clause-Patent
// One TPM command through TCG2, framed as every TPM client here frames it
// (Library/Tpm2Frame.h), with the response header checked.
#pragma once
#include "Library/ByteStream.h"
#include "Library/Tpm2Frame.h"
#include "Protocol/Tcg2.h"
#include "Uefi/UefiBaseType.h"

/**
  Submits one command and checks the response header.

  @param[in]  Tcg2          The TCG2 protocol.
  @param[in]  Command       The marshalled command, begun with
                            Tpm2BeginCommand; its size field is set here.
  @param[out] Response      Receives the response.
  @param[in]  ResponseSize  Capacity of Response.
  @param[out] ResponseCode  The TPM's response code.
  @param[out] Length        The response's own size field, at most ResponseSize.

  @retval EFI_SUCCESS       The TPM answered; see ResponseCode.
  @retval EFI_DEVICE_ERROR  The command did not fit, or the answer is shorter
                            than a header or claims more than it delivered.
  @retval other             SubmitCommand's status.
**/
EFI_STATUS SubmitTpmCommand(IN EFI_TCG2_PROTOCOL *Tcg2, IN ByteWriter &Command, OUT UINT8 *Response,
                            IN UINTN ResponseSize, OUT UINT32 *ResponseCode, OUT UINT32 *Length);
