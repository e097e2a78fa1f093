// SPDX-License-Identifier: BSD-2-Clause-Patent
// QelTcg2InfoProtocol with a fixed record.
#include "TpmInfo.h"

#include "Library/UefiLib.h"
#include "Protocol/PlatformOem.h"

namespace {

TCG2_TPM_INFO mInfo;
EFI_HANDLE mHandle = NULL;

/**
  The second member: the platform's fixed record.

  @retval EFI_SUCCESS            *TpmInfo points to it.
  @retval EFI_INVALID_PARAMETER  No output.
**/
EFI_STATUS EFIAPI GetTpmInfo(IN QEL_TCG2_INFO_PROTOCOL *This, OUT TCG2_TPM_INFO **TpmInfo) {
  (VOID) This;
  if (TpmInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *TpmInfo = &mInfo;
  return EFI_SUCCESS;
}

QEL_TCG2_INFO_PROTOCOL mProtocol = {1, GetTpmInfo};

}  // namespace

EFI_STATUS InstallTpmInfo(VOID) {
  mInfo.Version = kTpmInfoVersion;
  mInfo.Manufacturer = kTpmInfoManufacturer;
  mInfo.InfoByte = kTpmInfoByte;
  return gBS->InstallProtocolInterface(&mHandle, &gQelTcg2InfoProtocolGuid, EFI_NATIVE_INTERFACE, &mProtocol);
}
