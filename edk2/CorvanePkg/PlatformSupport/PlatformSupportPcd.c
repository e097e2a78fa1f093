// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The settings of CorvanePlatformSupport in an EDK II build: its two PCDs,
  read through PcdLib as AutoGen gives them (FixedAtBuild or
  PatchableInModule, as the platform's DSC declares them). C against
  MdePkg, so the C++ sources see only the functions of
  platform-support/PlatformSupportPcd.h.
**/
#include <Uefi.h>
#include <Library/PcdLib.h>

/**
  @return PcdCorvaneKcsIoBase: the KCS data port; command/status follows it.
**/
UINT16
EFIAPI
CorvanePlatformSupportKcsIoBase (
  VOID
  )
{
  return PcdGet16 (PcdCorvaneKcsIoBase);
}

/**
  PcdCorvaneTpmPolicy: TpmPolicyProtocol's record.

  @param[out] Size  Its length in bytes.

  @return The bytes.
**/
CONST VOID *
EFIAPI
CorvanePlatformSupportTpmPolicy (
  OUT UINTN  *Size
  )
{
  *Size = PcdGetSize (PcdCorvaneTpmPolicy);
  return PcdGetPtr (PcdCorvaneTpmPolicy);
}
