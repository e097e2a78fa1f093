// SPDX-License-Identifier: BSD-2-Clause-Patent
// Setup and PCRBitmap, as firmware setup would store them.
#include "PlatformVariables.h"

#include "Guid/Variables.h"
#include "Library/UefiLib.h"

EFI_STATUS SetPlatformVariables(VOID) {
  constexpr UINT32 kAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // Zeroes all 384 bytes first, so no stack contents end up in the stored variable.
  UINT8 Setup[kSetupVariableSize] = {};
  Setup[kSetupHashPolicyOffset] = kSetupHashPolicySm3;
  EFI_STATUS Status = gRT->SetVariable((CHAR16 *)u"Setup", &gSetupVariableGuid, kAttributes, sizeof(Setup), Setup);
  // A failure here leaves PCRBitmap unwritten.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Array order is the stored layout: supported mask first, then active, whose 0x02 is a subset of
  // 0x12.
  UINT32 Bitmap[2] = {kPcrBitmapSupported, kPcrBitmapActive};
  return gRT->SetVariable((CHAR16 *)u"PCRBitmap", &gPcrBitmapVariableGuid, kAttributes, sizeof(Bitmap), Bitmap);
}
