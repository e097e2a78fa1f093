// SPDX-License-Identifier: BSD-2-Clause-Patent
// The IPMI system interface of the machine's BMC on the KCS ports QEMU's
// isa-ipmi-kcs device decodes (0xCA2/0xCA3), driven by the support module's
// KCS transfer (platform-support/kcs/), so there is one KCS state machine.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Sends one request over KCS and reads the response, with the transfer's
  error exit after a failure and a new attempt where the BMC cannot have
  acted on the request yet (KcsTransfer).

  @param[in]     NetFunction   The request's network function.
  @param[in]     Lun           Its LUN.
  @param[in]     Command       Its command.
  @param[in]     Data          Its data; may be NULL when Size is 0.
  @param[in]     Size          The data's length.
  @param[out]    Response      Receives the response: NetFn/LUN, command,
                               completion code, data.
  @param[in,out] ResponseSize  In: capacity of Response. Out: bytes stored
                               (bytes beyond the capacity are read and dropped).

  @retval EFI_SUCCESS            A response was received.
  @retval EFI_NOT_FOUND          No KCS interface answers at the ports.
  @retval EFI_TIMEOUT            The interface stopped in the middle of a transfer.
  @retval EFI_DEVICE_ERROR       The interface entered an unexpected state.
  @retval EFI_INVALID_PARAMETER  Data is NULL with a non-zero Size, or the
                                 request is longer than KCS allows.
**/
EFI_STATUS KcsSendCommand(IN UINT8 NetFunction, IN UINT8 Lun, IN UINT8 Command, IN CONST UINT8 *Data, IN UINTN Size,
                          OUT UINT8 *Response, IN OUT UINTN *ResponseSize);
