// SPDX-License-Identifier: BSD-2-Clause-Patent
// ReportVerifyFail: CredibleDesc by code, the 107-byte OEM request and its
// send with retries.
#include "bmc/ReportVerifyFail.h"

#include "bmc/LocateInterface.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteStream.h"
#include "Library/DebugLib.h"
#include "Library/PrintLib.h"
#include "Library/UefiLib.h"
#include "Protocol/PlatformOem.h"

namespace {

// The header: its fixed bytes, then the request length as u16 little-endian.
constexpr UINT8 mVerifyFailHeader[] = {0x01, 0x08, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01,
                                       (UINT8)VERIFY_FAIL_REQUEST_SIZE, (UINT8)(VERIFY_FAIL_REQUEST_SIZE >> 8)};
static_assert(sizeof(mVerifyFailHeader) == VERIFY_FAIL_HEADER_SIZE, "header layout");

/**
  Sends the request, retrying a refused or unanswered one.

  @param[in] Transport  The IPMI transport.
  @param[in] Request    VERIFY_FAIL_REQUEST_SIZE bytes.

  @retval EFI_SUCCESS  An attempt succeeded.
  @retval other        The status of the fifth failed attempt.
**/
EFI_STATUS SendVerifyFailRequest(IN IPMI_TRANSPORT *Transport, IN UINT8 *Request) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Attempt = 0; Attempt < VERIFY_FAIL_ATTEMPTS; Attempt++) {
    // The BMC's answer is not used; one byte is room for its completion code.
    UINT8 Response = 0;
    UINT8 ResponseSize = sizeof(Response);
    Status = Transport->SendIpmiCommand(Transport, VERIFY_FAIL_NET_FUNCTION, VERIFY_FAIL_LUN, VERIFY_FAIL_COMMAND,
                                        Request, (UINT8)VERIFY_FAIL_REQUEST_SIZE, &Response, &ResponseSize);
    if (!EFI_ERROR(Status)) {
      break;
    }
    gBS->Stall(VERIFY_FAIL_RETRY_STALL_US);
  }
  return Status;
}

}  // namespace

/**
  Puts the text of VerifyFailCode into a CredibleDesc field: zero-fills all
  32 bytes, then formats the code's fixed text with "%a", or for code 5
  copies the caller's 32 bytes as they are.

  @param[in]  VerifyFailCode  The report code.
  @param[in]  Text            For code 5: 32 bytes, or NULL for none.
  @param[out] CredibleDesc    The 32-byte field.

  @retval EFI_SUCCESS  Always; a code without a text leaves the field zero.
**/
EFI_STATUS FillCredibleDesc(IN UINT8 VerifyFailCode, IN CONST CHAR8 *Text OPTIONAL, OUT CHAR8 *CredibleDesc) {
  ZeroMem(CredibleDesc, CREDIBLE_DESC_SIZE);
  if (VerifyFailCode == VERIFY_FAIL_DISK_SLOT) {
    if (Text != NULL) {
      CopyMem(CredibleDesc, Text, CREDIBLE_DESC_SIZE);
    }
    return EFI_SUCCESS;
  }
  if (VerifyFailCode < sizeof(mVerifyFailTexts) / sizeof(mVerifyFailTexts[0]) &&
      mVerifyFailTexts[VerifyFailCode] != NULL) {
    AsciiSPrint(CredibleDesc, CREDIBLE_DESC_SIZE, "%a", mVerifyFailTexts[VerifyFailCode]);
  }
  return EFI_SUCCESS;
}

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
EFI_STATUS BuildVerifyFailRequest(IN CONST CommonInfo *Info, OUT UINT8 *Request, IN UINTN RequestSize) {
  ByteWriter Writer(Request, RequestSize);
  Writer.Bytes(mVerifyFailHeader, sizeof(mVerifyFailHeader)).Bytes(Info, sizeof(*Info));
  return Writer.Ok() ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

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
EFI_STATUS ReportVerifyFail(IN UINT8 VerifyFailCode, IN CONST CHAR8 *CredibleDesc OPTIONAL) {
  IPMI_TRANSPORT *Transport;
  EFI_STATUS Status = LocateInterface(&gIpmiTransportProtocolGuid, (VOID **)&Transport);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Locate IpmiTransport %r\n", Status));
    return Status;
  }

  Status = GatherCommonInfoOnce();
  if (EFI_ERROR(Status)) {
    return Status;
  }

  FillCredibleDesc(VerifyFailCode, CredibleDesc, mCommonInfo.CredibleDesc);
  // A caller's text need not end inside its 32 bytes: the log takes a
  // terminated copy.
  CHAR8 Text[CREDIBLE_DESC_SIZE + 1];
  CopyMem(Text, mCommonInfo.CredibleDesc, CREDIBLE_DESC_SIZE);
  Text[CREDIBLE_DESC_SIZE] = '\0';
  DEBUG((DEBUG_INFO, "CommonInfo.SupporthashPolicy=%x, CredibleDesc=%a\n", (UINT32)mCommonInfo.SupporthashPolicy,
         Text));
  DEBUG((DEBUG_INFO, "RequestSize %d\n", (UINT32)VERIFY_FAIL_REQUEST_SIZE));

  UINT8 Request[VERIFY_FAIL_REQUEST_SIZE];
  BuildVerifyFailRequest(&mCommonInfo, Request, sizeof(Request));
  return SendVerifyFailRequest(Transport, Request);
}
