// SPDX-License-Identifier: BSD-2-Clause-Patent
// IpmiTransport backed by a recording BMC.
#include "Emulator/Bmc.h"

namespace emu {

// Publishes an IPMI transport that answers a successful command with a single completion code and
// records each request with its result. The static callbacks receive only the protocol pointer and
// find their object through the Owner stored beside it, so the object must stay at the same
// address while installed. The destructor removes the interface.
Bmc::Bmc(Platform &Platform) : mPlatform(Platform) {
  mInstance.Protocol.Revision = 1;
  mInstance.Protocol.SendIpmiCommand = &Bmc::SendIpmiCommand;
  mInstance.Protocol.GetBmcStatus = &Bmc::GetBmcStatus;
  mInstance.Owner = this;
  mPlatform.InstallProtocol(&mHandle, gIpmiTransportProtocolGuid, &mInstance.Protocol);
}

Bmc::~Bmc() {
  if (mHandle != nullptr) {
    mPlatform.UninstallProtocol(mHandle, gIpmiTransportProtocolGuid);
  }
}

// A new call replaces what was armed before, and a Count of 0 disarms it.
void Bmc::FailNextSends(unsigned Count, EFI_STATUS Status) {
  mFailCount = Count;
  mFailStatus = Status;
}

EFI_STATUS EFIAPI Bmc::SendIpmiCommand(IPMI_TRANSPORT *This, UINT8 NetFunction, UINT8 Lun, UINT8 Command,
                                       UINT8 *CommandData, UINT8 CommandDataSize, UINT8 *ResponseData,
                                       UINT8 *ResponseDataSize) {
  // The cast relies on Protocol being at the start of Instance.
  Bmc &Self = *reinterpret_cast<Instance *>(This)->Owner;
  IpmiRequest Request{NetFunction, Lun, Command, {}, 0, EFI_SUCCESS};
  if (CommandData != nullptr) {
    Request.Data.assign(CommandData, CommandData + CommandDataSize);
  }
  // Saved now because the size is overwritten below with the response length.
  Request.ResponseCapacity = ResponseDataSize != nullptr ? *ResponseDataSize : 0;

  EFI_STATUS Status = EFI_SUCCESS;
  // Injected failures come before the argument checks, so they also hit malformed requests. One
  // from the platform does not use up mFailCount.
  if (Self.mPlatform.ShouldFail("Ipmi.SendIpmiCommand", &Status)) {
    Request.Result = Status;
  } else if (Self.mFailCount > 0) {
    Self.mFailCount--;
    Request.Result = Self.mFailStatus;
  } else if (ResponseDataSize == nullptr || (CommandDataSize != 0 && CommandData == nullptr)) {
    Request.Result = EFI_INVALID_PARAMETER;
  } else if (*ResponseDataSize < 1 || ResponseData == nullptr) {
    Request.Result = EFI_BUFFER_TOO_SMALL;
  } else {
    ResponseData[0] = Self.mCompletionCode;
    *ResponseDataSize = 1;
    // With a nonzero code the byte is still written to ResponseData, but the call returns
    // EFI_DEVICE_ERROR and the length set to 1 above drops to 0.
    Request.Result = Self.mCompletionCode == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  // A failed attempt delivers no response: its length comes back as 0, as a
  // transport reports a send that got no answer. A caller must set it again
  // before the next attempt.
  if (EFI_ERROR(Request.Result) && ResponseDataSize != nullptr) {
    *ResponseDataSize = 0;
  }
  // Reached on every path, so failed sends are recorded too.
  Self.mRequests.push_back(Request);
  return Request.Result;
}

EFI_STATUS EFIAPI Bmc::GetBmcStatus(IPMI_TRANSPORT *This, UINT32 *BmcStatus) {
  Bmc &Self = *reinterpret_cast<Instance *>(This)->Owner;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Self.mPlatform.ShouldFail("Ipmi.GetBmcStatus", &Status)) {
    return Status;
  }
  if (BmcStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BmcStatus = 0;
  return EFI_SUCCESS;
}

}  // namespace emu
