// SPDX-License-Identifier: BSD-2-Clause-Patent
// The checks of an IPMI response against its request, and its hand-over to
// the caller of SendIpmiCommand.
#pragma once
#include "Uefi/UefiBaseType.h"

// Completion codes this transport acts on.
constexpr UINT8 IPMI_COMPLETION_CODE_NORMAL = 0x00;
constexpr UINT8 IPMI_COMPLETION_CODE_NODE_BUSY = 0xC0;

// Byte offsets of a response message.
constexpr UINTN IPMI_RESPONSE_NETFN_LUN = 0;
constexpr UINTN IPMI_RESPONSE_COMMAND = 1;
constexpr UINTN IPMI_RESPONSE_COMPLETION_CODE = 2;

/**
  The first byte of a message: network function in bits 7-2, LUN in 1-0.

  @param[in] NetFunction  The network function (6 bits).
  @param[in] Lun          The LUN (2 bits).

  @return The NetFn/LUN byte.
**/
constexpr UINT8 IpmiNetFnLun(UINT8 NetFunction, UINT8 Lun) { return (UINT8)((NetFunction << 2) | (Lun & 0x3)); }

/**
  Checks that a response answers the request: long enough to hold a
  completion code, the response network function (the request's + 1) with
  the request's LUN, and the request's command.

  @param[in] NetFunction  The request's network function.
  @param[in] Lun          The request's LUN.
  @param[in] Command      The request's command.
  @param[in] Response     The response message.
  @param[in] Size         Its length.

  @retval EFI_SUCCESS       It answers the request.
  @retval EFI_DEVICE_ERROR  Too short, or it answers another request.
**/
EFI_STATUS IpmiCheckResponse(IN UINT8 NetFunction, IN UINT8 Lun, IN UINT8 Command, IN CONST UINT8 *Response,
                             IN UINTN Size);

/**
  Gives the caller the completion code and the data after it.

  @param[in]     Response          A checked response message.
  @param[in]     Size              Its length (3 or more).
  @param[out]    ResponseData      The caller's buffer.
  @param[in,out] ResponseDataSize  In: its size. Out: the bytes stored; with
                                   EFI_BUFFER_TOO_SMALL, the size needed.

  @retval EFI_SUCCESS           Stored whole.
  @retval EFI_BUFFER_TOO_SMALL  The buffer holds only the first bytes.
**/
EFI_STATUS IpmiCopyResponse(IN CONST UINT8 *Response, IN UINTN Size, OUT UINT8 *ResponseData,
                            IN OUT UINT8 *ResponseDataSize);
