// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's settings in the project's own builds (host and PE image): the
// values given at configure time (CORVANE_PLATFORM_SUPPORT_KCS_IO_BASE and
// CORVANE_PLATFORM_SUPPORT_TPM_POLICY, see platform-support/CMakeLists.txt),
// whose defaults are the package's PCD defaults. An EDK II build replaces
// this file with PcdLib reads of the PCDs.
#include "PlatformSupportPcd.h"

#include "PlatformSupportSettings.h"
#include "Protocol/PlatformOem.h"

namespace {

constexpr UINT8 mTpmPolicyBytes[] = {PLATFORM_SUPPORT_TPM_POLICY};
static_assert(sizeof(mTpmPolicyBytes) == sizeof(TPM_POLICY_PROTOCOL), "the TpmPolicyProtocol record is 32 bytes");

}  // namespace

UINT16 EFIAPI CorvanePlatformSupportKcsIoBase(VOID) { return (UINT16)(PLATFORM_SUPPORT_KCS_IO_BASE); }

CONST VOID *EFIAPI CorvanePlatformSupportTpmPolicy(OUT UINTN *Size) {
  *Size = sizeof(mTpmPolicyBytes);
  return mTpmPolicyBytes;
}
