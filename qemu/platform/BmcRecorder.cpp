// IpmiTransport that records requests: what a BMC would receive over KCS.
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
  SendIpmiCommand: prints the request, passes it to the machine's KCS
  interface when there is one, and answers as a BMC that accepts everything.

  @retval EFI_SUCCESS            Recorded; the response is one completion
                                 byte 0 when there is room for it.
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
  // The same request over KCS to the machine's BMC, when it has one (QEMU's
  // ipmi-bmc-sim knows no OEM commands and answers 0xC1; the server's BMC
  // that this recorder stands in for accepts the report, so the caller is
  // answered success either way).
  UINT8 Reply[8] = {};
  UINTN ReplySize = sizeof(Reply);
  EFI_STATUS Kcs = KcsSendCommand(NetFunction, Lun, Command, CommandData, CommandDataSize, Reply, &ReplySize);
  if (Kcs != EFI_NOT_FOUND) {
    DEBUG((DEBUG_INFO, kPlatformKcsFormat, Name, Kcs, (INT32)ReplySize, (UINT32)(ReplySize > 0 ? Reply[0] : 0),
           (UINT32)(ReplySize > 1 ? Reply[1] : 0), (UINT32)(ReplySize > 2 ? Reply[2] : 0)));
  }
  if (ResponseDataSize != NULL) {
    if (*ResponseDataSize >= 1 && ResponseData != NULL) {
      ResponseData[0] = 0;  // completion code: success
      *ResponseDataSize = 1;
    } else {
      *ResponseDataSize = 0;
    }
  }
  return EFI_SUCCESS;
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
