// SPDX-License-Identifier: BSD-2-Clause-Patent
// ReportVerifyFail: one OEM IPMI message to the BMC for each item the
// metric-check run finds changed.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "Corvane/VerifyFailRequest.h"
#include "bmc/CommonInfo.h"

constexpr UINTN VERIFY_FAIL_ATTEMPTS = 5;
constexpr UINTN VERIFY_FAIL_RETRY_STALL_US = 10000;  // after every failed attempt

/**
  Puts the text of VerifyFailCode into a CredibleDesc field: zero-fills all
  32 bytes, then formats the code's fixed text with "%a", or for code 5
  copies the caller's 32 bytes as they are.

  @param[in]  VerifyFailCode  The report code.
  @param[in]  Text            For code 5: 32 bytes, or NULL for none.
  @param[out] CredibleDesc    The 32-byte field.

  @retval EFI_SUCCESS  Always; a code without a text leaves the field zero.
**/
EFI_STATUS FillCredibleDesc(IN UINT8 VerifyFailCode, IN CONST CHAR8 *Text OPTIONAL, OUT CHAR8 *CredibleDesc);

/**
  Builds the 107-byte request: the fixed header (01 08 00 01, 01 01 01 01,
  the request length as u16 little-endian), then the 97 bytes of Info.

  @param[in]  Info         The record to send.
  @param[out] Request      The request buffer.
  @param[in]  RequestSize  Its size in bytes.

  @retval EFI_SUCCESS           Request holds VERIFY_FAIL_REQUEST_SIZE bytes.
  @retval EFI_BUFFER_TOO_SMALL  RequestSize is below VERIFY_FAIL_REQUEST_SIZE;
                                nothing usable was written.
**/
EFI_STATUS BuildVerifyFailRequest(IN CONST CommonInfo *Info, OUT UINT8 *Request, IN UINTN RequestSize);

/**
  Reports one changed item to the BMC: gathers the TPM description on the
  first call that finds the IPMI transport, sets CredibleDesc from the code,
  and sends the request, up to 5 attempts with a 10 ms stall after each
  failed one.

  @param[in] VerifyFailCode  0 to 7; any other code sends an empty text.
  @param[in] CredibleDesc    For code 5: the caller's 32 bytes, or NULL.

  @retval EFI_SUCCESS  The BMC took the request.
  @retval other        The status of the last send attempt; or, with nothing
                       sent, of the failed LocateProtocol of IpmiTransport, or
                       of the first call's failed gathering (see
                       GatherCommonInfoOnce).
**/
EFI_STATUS ReportVerifyFail(IN UINT8 VerifyFailCode, IN CONST CHAR8 *CredibleDesc OPTIONAL);
