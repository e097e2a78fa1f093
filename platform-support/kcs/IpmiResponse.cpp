// SPDX-License-Identifier: BSD-2-Clause-Patent
// IPMI response checks: length, NetFn/LUN and command echo, and the copy of
// the completion code and data for the caller.
#include "kcs/IpmiResponse.h"

#include "Library/BaseMemoryLib.h"
#include "kcs/KcsRegisters.h"

EFI_STATUS IpmiCheckResponse(IN UINT8 NetFunction, IN UINT8 Lun, IN UINT8 Command, IN CONST UINT8 *Response,
                             IN UINTN Size) {
  if (Size <= IPMI_RESPONSE_COMPLETION_CODE || Size > KCS_MAX_RESPONSE_SIZE) {
    return EFI_DEVICE_ERROR;
  }
  if (Response[IPMI_RESPONSE_NETFN_LUN] != IpmiNetFnLun((UINT8)(NetFunction | 1), Lun) ||
      Response[IPMI_RESPONSE_COMMAND] != Command) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS IpmiCopyResponse(IN CONST UINT8 *Response, IN UINTN Size, OUT UINT8 *ResponseData,
                            IN OUT UINT8 *ResponseDataSize) {
  // At most 255 bytes follow the header (KCS_MAX_RESPONSE_SIZE).
  const UINT8 Needed = (UINT8)(Size - KCS_MESSAGE_HEADER_SIZE);
  const UINT8 Room = *ResponseDataSize;
  CopyMem(ResponseData, Response + KCS_MESSAGE_HEADER_SIZE, Needed < Room ? Needed : Room);
  *ResponseDataSize = Needed;
  return Needed <= Room ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}
