// SPDX-License-Identifier: BSD-2-Clause-Patent
// One request and its response over a KCS interface, with the error exit
// after any failure and a new attempt where the BMC cannot have acted on the
// request yet.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "kcs/KcsPort.h"

/**
  Sends one message and reads the response. A failure in the write phase is
  followed by the error exit and, once the interface is idle again, by a new
  attempt (KCS_TRANSFER_ATTEMPTS in all). A failure in the read phase is
  followed by the error exit only: the BMC had the whole request.

  @param[in,out] Kcs           The interface; its Hung mark is set when the
                               BMC stopped taking bytes and cleared when it
                               takes them again.
  @param[in]     Request       NetFn/LUN, command, data.
  @param[in]     RequestSize   2 to KCS_MAX_REQUEST_SIZE bytes.
  @param[out]    Response      Receives NetFn/LUN, command, completion code,
                               data.
  @param[in]     Capacity      Its size in bytes.
  @param[out]    ResponseSize  The bytes received.

  @retval EFI_SUCCESS            A whole response was received.
  @retval EFI_NOT_FOUND          Nothing answers at the interface's ports.
  @retval EFI_TIMEOUT            The BMC stopped taking or giving bytes, and
                                 the error exit did not bring it back (or the
                                 interface is still held from an earlier
                                 transfer).
  @retval EFI_DEVICE_ERROR       The transfer failed on every attempt, or in
                                 its read phase, or the BMC sent more than
                                 Capacity bytes.
  @retval EFI_INVALID_PARAMETER  RequestSize is out of range.
**/
EFI_STATUS KcsTransfer(IN OUT KCS_INTERFACE *Kcs, IN CONST UINT8 *Request, IN UINTN RequestSize, OUT UINT8 *Response,
                       IN UINTN Capacity, OUT UINTN *ResponseSize);
