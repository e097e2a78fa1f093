// SPDX-License-Identifier: BSD-2-Clause-Patent
// TpmPolicyProtocol: the record from the platform's setting, installed once.
#include "tpm/TpmPolicy.h"

#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "PlatformSupportPcd.h"
#include "Protocol/PlatformOem.h"

namespace {

TPM_POLICY_PROTOCOL mTpmPolicy;
EFI_HANDLE mTpmPolicyHandle = NULL;

}  // namespace

EFI_STATUS InstallTpmPolicy(VOID) {
  UINTN Size = 0;
  CONST VOID *Record = CorvanePlatformSupportTpmPolicy(&Size);
  if (Record == NULL || Size != sizeof(mTpmPolicy)) {
    DEBUG((DEBUG_ERROR, "TpmPolicyProtocol: the setting has %d bytes, not %d\n", (INT32)Size,
           (INT32)sizeof(mTpmPolicy)));
    return EFI_INVALID_PARAMETER;
  }
  CopyMem(&mTpmPolicy, Record, sizeof(mTpmPolicy));
  DEBUG((DEBUG_INFO, "TpmPolicyProtocol: PhAuthDigestSize %d, PhRandomization %d\n",
         (INT32)mTpmPolicy.PhAuthDigestSize, (INT32)mTpmPolicy.PhRandomization));
  return gBS->InstallProtocolInterface(&mTpmPolicyHandle, &gTpmPolicyProtocolGuid, EFI_NATIVE_INTERFACE, &mTpmPolicy);
}
