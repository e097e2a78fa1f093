// IpmiTransport that records requests: what a BMC would receive over KCS.
#include "BmcRecorder.h"

#include "HexDump.h"
#include "Library/DebugLib.h"
#include "Library/PrintLib.h"
#include "Library/UefiLib.h"
#include "Protocol/PlatformOem.h"
#include "QemuReport.h"

namespace {

EFI_HANDLE mHandle = NULL;
UINT32 mRequests = 0;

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
  return gBS->InstallProtocolInterface(&mHandle, &gIpmiTransportProtocolGuid, EFI_NATIVE_INTERFACE, &mTransport);
}
