// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's settings in the project's own builds (host and PE image): the
// values given at configure time (CORVANE_PLATFORM_SUPPORT_KCS_IO_BASE,
// CORVANE_PLATFORM_SUPPORT_TPM_POLICY and CORVANE_PLATFORM_SUPPORT_HASH_POLICY,
// see platform-support/CMakeLists.txt), whose defaults are the package's PCD
// defaults, and the gate as the binary route's Corvane reads it (PCD token
// 39). An EDK II build replaces this file with PcdLib reads of the PCDs.
#include "PlatformSupportPcd.h"

#include "Library/UefiLib.h"
#include "PlatformSupportSettings.h"
#include "Protocol/Pcd.h"
#include "Protocol/PlatformOem.h"

namespace {

constexpr UINT8 mTpmPolicyBytes[] = {PLATFORM_SUPPORT_TPM_POLICY};
static_assert(sizeof(mTpmPolicyBytes) == sizeof(TPM_POLICY_PROTOCOL), "the TpmPolicyProtocol record is 32 bytes");

// The token the binary route's Corvane reads its gate from.
constexpr UINTN RUN_GATE_TOKEN = 39;

}  // namespace

UINT16 EFIAPI CorvanePlatformSupportKcsIoBase(VOID) { return (UINT16)(PLATFORM_SUPPORT_KCS_IO_BASE); }

CONST VOID *EFIAPI CorvanePlatformSupportTpmPolicy(OUT UINTN *Size) {
  *Size = sizeof(mTpmPolicyBytes);
  return mTpmPolicyBytes;
}

UINT8 EFIAPI CorvanePlatformSupportHashPolicy(VOID) { return (UINT8)(PLATFORM_SUPPORT_HASH_POLICY); }

EFI_STATUS EFIAPI CorvanePlatformSupportRunGate(OUT UINT8 *Value) {
  PCD_PROTOCOL *Pcd = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gPcdProtocolGuid, NULL, (VOID **)&Pcd);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  // A wider token is another PCD: Corvane asks the size first, and so here.
  if (Pcd->GetSize(RUN_GATE_TOKEN) != sizeof(UINT8)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  *Value = Pcd->Get8(RUN_GATE_TOKEN);
  return EFI_SUCCESS;
}
