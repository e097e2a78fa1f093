// The last resort of the authorization change: with no random bytes to be
// had, the platform hierarchy is switched off until the next TPM reset
// rather than left open under the empty password.
#include "tpm/HierarchyControl.h"

#include "tpm/Tpm2Transport.h"

namespace {

// Header, authHandle, authorizationSize, authorization, enable, state.
constexpr UINT32 HIERARCHY_CONTROL_COMMAND_CAPACITY = TPM2_HEADER_SIZE + 4 + 4 + TPM2_AUTH_AREA_MAX + 4 + 1;

}  // namespace

/**
  Sends TPM2_HierarchyControl for TPM_RH_PLATFORM with state NO, authorized
  by the platform hierarchy with the empty password session: afterwards no
  command authorized by the platform hierarchy is accepted until the TPM is
  reset.

  @param[in] Tpm2NvObject  The run's first object (only its protocol is used).

  @retval EFI_SUCCESS            The TPM switched the hierarchy off.
  @retval EFI_INVALID_PARAMETER  The object has no protocol.
  @retval EFI_DEVICE_ERROR       A nonzero response code (logged), or a
                                 response too short for its header.
  @retval other                  The status of SubmitCommand.
**/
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
