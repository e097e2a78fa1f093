// TpmPolicyProtocol as a server platform configures it.
#include "TpmPolicy.h"

#include "Library/UefiLib.h"
#include "Protocol/PlatformOem.h"

namespace {

constexpr UINT8 kPhAuthDigestSha256 = 2;
constexpr UINT8 kPhRandomizationOn = 1;

TPM_POLICY_PROTOCOL mTpmPolicy = {{0}, kPhAuthDigestSha256, {0}, kPhRandomizationOn, {0}};
EFI_HANDLE mTpmPolicyHandle = NULL;

}  // namespace

EFI_STATUS InstallTpmPolicy(VOID) {
  return gBS->InstallProtocolInterface(&mTpmPolicyHandle, &gTpmPolicyProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &mTpmPolicy);
}
