// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The settings of CorvanePlatformSupport in an EDK II build: its three PCDs,
  read through PcdLib as AutoGen gives them (FixedAtBuild or
  PatchableInModule, as the platform's DSC declares them), and the gate
  PCD Corvane reads, for the module's log line. C against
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

/**
  @return PcdCorvaneHashPolicy: byte 52 of the Setup variable the module sets
          when the platform has none.
**/
UINT8
EFIAPI
CorvanePlatformSupportHashPolicy (
  VOID
  )
{
  return PcdGet8 (PcdCorvaneHashPolicy);
}

/**
  Reads PcdCorvaneRunGate, as Corvane does.

  @param[out] Value  The gate's value.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS
EFIAPI
CorvanePlatformSupportRunGate (
  OUT UINT8  *Value
  )
{
  *Value = PcdGet8 (PcdCorvaneRunGate);
  return EFI_SUCCESS;
}
