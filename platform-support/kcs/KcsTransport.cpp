// SPDX-License-Identifier: BSD-2-Clause-Patent
// IpmiTransport over KCS: argument checks, the request message, the
// response checks, "node busy" retries, and the installation.
#include "kcs/KcsTransport.h"

#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "PlatformSupportPcd.h"
#include "kcs/IpmiResponse.h"
#include "kcs/KcsRegisters.h"
#include "kcs/KcsTransfer.h"

namespace {

constexpr UINT8 IPMI_MAX_NETFN = 0x3F;
constexpr UINT8 IPMI_MAX_LUN = 0x3;

struct KCS_TRANSPORT {
  IPMI_TRANSPORT Protocol;  // first: This is the record
  KCS_INTERFACE Kcs;
  BOOLEAN InUse;
};

KCS_TRANSPORT mKcsTransport = {{1, KcsSendIpmiCommand, KcsGetBmcStatus}, {0, 0, FALSE}, FALSE};
EFI_HANDLE mKcsTransportHandle = NULL;

/**
  Claims the interface for one request; a notification that calls in while
  a request is under way would interleave two transfers.

  @retval TRUE   Claimed.
  @retval FALSE  A request is in progress.
**/
BOOLEAN Claim(IN OUT KCS_TRANSPORT *Transport) {
  EFI_TPL Old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  BOOLEAN Claimed = Transport->InUse ? FALSE : TRUE;
  Transport->InUse = TRUE;
  gBS->RestoreTPL(Old);
  return Claimed;
}

/**
  One request and its answer, sent again while the BMC answers "node busy".

  @param[in,out] Transport         The transport.
  @param[in]     NetFunction       Checked by the caller.
  @param[in]     Lun               Checked by the caller.
  @param[in]     Command           The command.
  @param[in]     CommandData       The request data.
  @param[in]     CommandDataSize   Its size.
  @param[out]    ResponseData      See KcsSendIpmiCommand.
  @param[in,out] ResponseDataSize  See KcsSendIpmiCommand.

  @return As KcsSendIpmiCommand.
**/
EFI_STATUS SendRequest(IN OUT KCS_TRANSPORT *Transport, IN UINT8 NetFunction, IN UINT8 Lun, IN UINT8 Command,
                       IN CONST UINT8 *CommandData, IN UINT8 CommandDataSize, OUT UINT8 *ResponseData,
                       IN OUT UINT8 *ResponseDataSize) {
  UINT8 Request[KCS_MAX_REQUEST_SIZE];
  Request[0] = IpmiNetFnLun(NetFunction, Lun);
  Request[1] = Command;
  CopyMem(Request + KCS_MESSAGE_HEADER_SIZE, CommandData, CommandDataSize);
  const UINTN RequestSize = KCS_MESSAGE_HEADER_SIZE + CommandDataSize;
  const UINT8 Room = *ResponseDataSize;

  for (UINTN Attempt = 1;; Attempt++) {
    *ResponseDataSize = 0;
    UINT8 Response[KCS_MAX_RESPONSE_SIZE];
    UINTN Size = 0;
    EFI_STATUS Status = KcsTransfer(&Transport->Kcs, Request, RequestSize, Response, sizeof(Response), &Size);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (EFI_ERROR(IpmiCheckResponse(NetFunction, Lun, Command, Response, Size))) {
      DEBUG((DEBUG_ERROR, "IPMI netfn 0x%02x cmd 0x%02x: answer of %d bytes does not match (0x%02x 0x%02x)\n",
             (UINT32)NetFunction, (UINT32)Command, (INT32)Size, (UINT32)(Size > 0 ? Response[0] : 0),
             (UINT32)(Size > 1 ? Response[1] : 0)));
      return EFI_DEVICE_ERROR;
    }
    const UINT8 CompletionCode = Response[IPMI_RESPONSE_COMPLETION_CODE];
    if (CompletionCode == IPMI_COMPLETION_CODE_NODE_BUSY && Attempt < KCS_BUSY_ATTEMPTS) {
      gBS->Stall(KCS_BUSY_RETRY_STALL_US);
      continue;
    }
    *ResponseDataSize = Room;
    Status = IpmiCopyResponse(Response, Size, ResponseData, ResponseDataSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (CompletionCode == IPMI_COMPLETION_CODE_NORMAL) {
      return EFI_SUCCESS;
    }
    return CompletionCode == IPMI_COMPLETION_CODE_NODE_BUSY ? EFI_NOT_READY : EFI_DEVICE_ERROR;
  }
}

}  // namespace

EFI_STATUS EFIAPI KcsSendIpmiCommand(IN IPMI_TRANSPORT *This, IN UINT8 NetFunction, IN UINT8 Lun, IN UINT8 Command,
                                     IN UINT8 *CommandData, IN UINT8 CommandDataSize, OUT UINT8 *ResponseData,
                                     IN OUT UINT8 *ResponseDataSize) {
  if (This == NULL || ResponseDataSize == NULL || (CommandData == NULL && CommandDataSize != 0) ||
      (ResponseData == NULL && *ResponseDataSize != 0) || NetFunction > IPMI_MAX_NETFN || (NetFunction & 1) != 0 ||
      Lun > IPMI_MAX_LUN) {
    return EFI_INVALID_PARAMETER;
  }
  KCS_TRANSPORT *Transport = reinterpret_cast<KCS_TRANSPORT *>(This);
  if (!Claim(Transport)) {
    return EFI_ALREADY_STARTED;
  }
  EFI_STATUS Status = SendRequest(Transport, NetFunction, Lun, Command, CommandData, CommandDataSize, ResponseData,
                                  ResponseDataSize);
  Transport->InUse = FALSE;
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "IPMI netfn 0x%02x cmd 0x%02x: %r\n", (UINT32)NetFunction, (UINT32)Command, Status));
  }
  return Status;
}

EFI_STATUS EFIAPI KcsGetBmcStatus(IN IPMI_TRANSPORT *This, OUT UINT32 *BmcStatus) {
  if (This == NULL || BmcStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *BmcStatus = reinterpret_cast<KCS_TRANSPORT *>(This)->Kcs.Hung ? IPMI_BMC_STATUS_HARD_FAIL : IPMI_BMC_STATUS_OK;
  return EFI_SUCCESS;
}

EFI_STATUS InstallKcsTransport(VOID) {
  const UINT16 Base = CorvanePlatformSupportKcsIoBase();
  KcsInitInterface(&mKcsTransport.Kcs, Base);
  if (KcsReadStatus(&mKcsTransport.Kcs) == KCS_STATUS_ABSENT) {
    DEBUG((DEBUG_ERROR, "IpmiTransport: no KCS interface at 0x%X\n", (UINT32)Base));
    return EFI_NOT_FOUND;
  }
  // Get Device ID answers: completion code, device ID, revision, firmware
  // major (bits 6-0) and minor (BCD), IPMI version (BCD, minor in the high
  // nibble).
  UINT8 Id[16];
  UINT8 IdSize = sizeof(Id);
  EFI_STATUS Status = KcsSendIpmiCommand(&mKcsTransport.Protocol, IPMI_NETFN_APP, 0, IPMI_CMD_GET_DEVICE_ID, NULL, 0,
                                         Id, &IdSize);
  if (!EFI_ERROR(Status) && IdSize >= 6) {
    DEBUG((DEBUG_INFO, "IpmiTransport: KCS at 0x%X, BMC device 0x%02x revision 0x%02x firmware %d.%02x IPMI %d.%d\n",
           (UINT32)Base, (UINT32)Id[1], (UINT32)Id[2], (UINT32)(Id[3] & 0x7F), (UINT32)Id[4], (UINT32)(Id[5] & 0xF),
           (UINT32)(Id[5] >> 4)));
  } else {
    DEBUG((DEBUG_ERROR, "IpmiTransport: KCS at 0x%X, Get Device ID %r\n", (UINT32)Base, Status));
  }
  return gBS->InstallProtocolInterface(&mKcsTransportHandle, &gIpmiTransportProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &mKcsTransport.Protocol);
}
