// SPDX-License-Identifier: BSD-2-Clause-Patent
// The last resort of the authorization change: with no random bytes to be
// had, the platform hierarchy is switched off until the next TPM reset
// rather than left open under the empty password.
#include "tpm/HierarchyControl.h"

#include "tpm/Tpm2Transport.h"

namespace {

// Header, authHandle, authorizationSize, authorization, enable, state.
constexpr UINT32 HIERARCHY_CONTROL_COMMAND_CAPACITY = TPM2_HEADER_SIZE + 4 + 4 + TPM2_AUTH_AREA_MAX + 4 + 1;

}  // namespace

EFI_STATUS DisablePlatformHierarchy(IN TPM2_NV_OBJECT *Tpm2NvObject) {
  if (Tpm2NvObject->TrEEProtocolInstance == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TPM2_LOCAL_BUFFER<HIERARCHY_CONTROL_COMMAND_CAPACITY> Command;
  ByteWriter Writer(Command.Bytes(), Command.Capacity());
  Tpm2BeginAuthorizedCommand(&Writer, TPM_CC_HierarchyControl, TPM_RH_PLATFORM, NULL, NULL);
  Writer.U32Be(TPM_RH_PLATFORM).U8(TPM_NO);
  return Tpm2SendCommand(Tpm2NvObject->TrEEProtocolInstance, &Writer,
                         "HierarchyControl: Response Code error! 0x%08x\r\n", Tpm2HierarchyControlStatus);
}
