// SPDX-License-Identifier: BSD-2-Clause-Patent
// TpmPolicyProtocol as a server platform configures it.
#include "TpmPolicy.h"

#include "FwCfg.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "Protocol/PlatformOem.h"
#include "QemuReport.h"

namespace {

constexpr UINT8 kPhAuthDigestSha256 = 2;
constexpr UINT8 kPhRandomizationOn = 1;

TPM_POLICY_PROTOCOL mTpmPolicy = {{0}, kPhAuthDigestSha256, {0}, kPhRandomizationOn, {0}};
EFI_HANDLE mTpmPolicyHandle = NULL;

}  // namespace

EFI_STATUS InstallTpmPolicy(VOID) {
  // The machine may switch the randomization off, as firmware setup can.
  CHAR8 Switch[4] = {};
  UINTN Size = sizeof(Switch);
  if (!EFI_ERROR(ReadFwCfgFile(TPM_POLICY_SWITCH_FW_CFG_NAME, (UINT8 *)Switch, &Size)) && Size > 0 && Switch[0] == '0') {
    mTpmPolicy.PhRandomization = 0;
  }
  DEBUG((DEBUG_INFO, kPlatformPhRandomizationFormat, (INT32)mTpmPolicy.PhRandomization));
  return gBS->InstallProtocolInterface(&mTpmPolicyHandle, &gTpmPolicyProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &mTpmPolicy);
}
