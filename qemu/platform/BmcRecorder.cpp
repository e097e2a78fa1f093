// SPDX-License-Identifier: BSD-2-Clause-Patent
// IpmiTransport that records requests and passes them to the machine's BMC
// over KCS: the caller gets the BMC's own answer.
#include "BmcRecorder.h"

#include "HexDump.h"
#include "KcsBmc.h"
#include "Library/DebugLib.h"
#include "Library/PrintLib.h"
#include "Library/UefiLib.h"
#include "Protocol/PlatformOem.h"
#include "QemuReport.h"

namespace {

constexpr UINT8 kIpmiNetFnApp = 0x06;
constexpr UINT8 kIpmiGetDeviceId = 0x01;

EFI_HANDLE mHandle = NULL;
UINT32 mRequests = 0;

/**
  Hands the machine's answer to the caller: the completion code and the
  data after it, as many bytes as the caller has room for.

  @retval EFI_SUCCESS       Completion code 0.
  @retval EFI_DEVICE_ERROR  Any other completion code, or an answer too short
                            to hold one.
**/
EFI_STATUS AnswerFromReply(IN CONST UINT8 *Reply, IN UINTN ReplySize, OUT UINT8 *ResponseData,
                           IN OUT UINT8 *ResponseDataSize) {
  // The reply: NetFn/LUN, command, completion code, data.
  if (ReplySize < 3) {
    if (ResponseDataSize != NULL) {
      *ResponseDataSize = 0;
    }
    return EFI_DEVICE_ERROR;
  }
  if (ResponseDataSize != NULL) {
    UINTN Count = ReplySize - 2;
    if (ResponseData == NULL) {
      Count = 0;
    } else if (Count > *ResponseDataSize) {
      Count = *ResponseDataSize;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      ResponseData[Index] = Reply[2 + Index];
    }
    *ResponseDataSize = (UINT8)Count;
  }
  return Reply[2] == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

/**
  SendIpmiCommand: prints the request, passes it to the machine's KCS
  interface, and returns what the BMC there answered.

  @retval EFI_SUCCESS            The BMC answered completion code 0; the
                                 response holds it and the data after it.
  @retval EFI_DEVICE_ERROR       The BMC answered another completion code
                                 (in the response's first byte), or an answer
                                 without one.
  @retval EFI_NOT_FOUND          The machine has no KCS interface.
  @retval EFI_TIMEOUT            The interface stopped in the middle of a transfer.
  @retval EFI_INVALID_PARAMETER  Data announced without a buffer.
**/
EFI_STATUS EFIAPI RecordIpmiCommand(IN IPMI_TRANSPORT *This, IN UINT8 NetFunction, IN UINT8 Lun, IN UINT8 Command,
                                    IN UINT8 *CommandData, IN UINT8 CommandDataSize, OUT UINT8 *ResponseData,
                                    IN OUT UINT8 *ResponseDataSize) {
  (VOID) This;
  if (CommandData == NULL && CommandDataSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A header line, then the request bytes as hex lines under its number.
  CHAR8 Name[12];
  AsciiSPrint(Name, sizeof(Name), "%d", (INT32)++mRequests);
  DEBUG((DEBUG_INFO, kPlatformIpmiFormat, Name, (UINT32)NetFunction, (UINT32)Lun, (UINT32)Command,
         (INT32)CommandDataSize));
  PrintHexDump(kPlatformIpmiDataFormat, Name, CommandData, CommandDataSize);
  UINT8 Reply[8] = {};
  UINTN ReplySize = sizeof(Reply);
  EFI_STATUS Status = KcsSendCommand(NetFunction, Lun, Command, CommandData, CommandDataSize, Reply, &ReplySize);
  if (Status != EFI_NOT_FOUND) {
    DEBUG((DEBUG_INFO, kPlatformKcsFormat, Name, Status, (INT32)ReplySize, (UINT32)(ReplySize > 0 ? Reply[0] : 0),
           (UINT32)(ReplySize > 1 ? Reply[1] : 0), (UINT32)(ReplySize > 2 ? Reply[2] : 0)));
  }
  if (!EFI_ERROR(Status)) {
    Status = AnswerFromReply(Reply, ReplySize, ResponseData, ResponseDataSize);
  } else if (ResponseDataSize != NULL) {
    *ResponseDataSize = 0;
  }
  DEBUG((DEBUG_INFO, kPlatformIpmiResultFormat, Name, Status));
  return Status;
}

/**
  GetBmcStatus: always ready (0).
**/
EFI_STATUS EFIAPI GetBmcStatus(IN IPMI_TRANSPORT *This, OUT UINT32 *BmcStatus) {
  (VOID) This;
  if (BmcStatus != NULL) {
    *BmcStatus = 0;
  }
  return EFI_SUCCESS;
}

IPMI_TRANSPORT mTransport = {1, RecordIpmiCommand, GetBmcStatus};

}  // namespace

EFI_STATUS InstallBmcRecorder(VOID) {
  // Get Device ID (App, 0x01) first: a command the machine's BMC, when it
  // has one, knows, so a good KCS transfer shows as completion code 0.
  UINT8 Reply[32] = {};
  UINTN ReplySize = sizeof(Reply);
  EFI_STATUS Kcs = KcsSendCommand(kIpmiNetFnApp, 0, kIpmiGetDeviceId, NULL, 0, Reply, &ReplySize);
  if (Kcs != EFI_NOT_FOUND) {
    DEBUG((DEBUG_INFO, kPlatformKcsFormat, "device-id", Kcs, (INT32)ReplySize, (UINT32)Reply[0], (UINT32)Reply[1],
           (UINT32)Reply[2]));
  }
  return gBS->InstallProtocolInterface(&mHandle, &gIpmiTransportProtocolGuid, EFI_NATIVE_INTERFACE, &mTransport);
}
