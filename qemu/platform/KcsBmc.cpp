// SPDX-License-Identifier: BSD-2-Clause-Patent
// The request message and the hand-over of the answer; the transfer itself
// is the support module's.
#include "KcsBmc.h"

#include "Library/BaseMemoryLib.h"
#include "kcs/IpmiResponse.h"
#include "kcs/KcsRegisters.h"
#include "kcs/KcsTransfer.h"

namespace {

// The base QEMU's isa-ipmi-kcs device decodes by default.
constexpr UINT16 kQemuKcsBase = 0xCA2;

// Described at the first request; keeps the Hung mark between requests.
KCS_INTERFACE mKcs;
BOOLEAN mKcsDescribed = FALSE;

}  // namespace

EFI_STATUS KcsSendCommand(IN UINT8 NetFunction, IN UINT8 Lun, IN UINT8 Command, IN CONST UINT8 *Data, IN UINTN Size,
                          OUT UINT8 *Response, IN OUT UINTN *ResponseSize) {
  if ((Size != 0 && Data == NULL) || Size > KCS_MAX_REQUEST_SIZE - KCS_MESSAGE_HEADER_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  if (!mKcsDescribed) {
    KcsInitInterface(&mKcs, kQemuKcsBase);
    mKcsDescribed = TRUE;
  }
  UINT8 Request[KCS_MAX_REQUEST_SIZE];
  Request[0] = IpmiNetFnLun(NetFunction, Lun);
  Request[1] = Command;
  if (Size != 0) {
    CopyMem(Request + KCS_MESSAGE_HEADER_SIZE, Data, Size);
  }
  UINT8 Reply[KCS_MAX_RESPONSE_SIZE];
  UINTN Received = 0;
  const EFI_STATUS Status =
      KcsTransfer(&mKcs, Request, KCS_MESSAGE_HEADER_SIZE + Size, Reply, sizeof(Reply), &Received);
  const UINTN Stored = Received < *ResponseSize ? Received : *ResponseSize;
  CopyMem(Response, Reply, Stored);
  *ResponseSize = Stored;
  return Status;
}
