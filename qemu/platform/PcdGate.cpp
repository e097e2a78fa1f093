// SPDX-License-Identifier: BSD-2-Clause-Patent
// A PCD protocol that is the firmware's own except for token 39, a byte of 11.
#include "PcdGate.h"

#include "Library/BaseMemoryLib.h"
#include "Library/UefiLib.h"
#include "Protocol/Pcd.h"

namespace {

PCD_PROTOCOL mPcdGate;
PCD_PROTOCOL_GET8 mFirmwareGet8 = NULL;
PCD_PROTOCOL_GET_SIZE mFirmwareGetSize = NULL;

/**
  Get8 of the gated PCD protocol.

  @param[in] TokenNumber  The PCD token.

  @return 11 for token 39, else the firmware's value.
**/
UINT8 EFIAPI GatedGet8(IN UINTN TokenNumber) {
  if (TokenNumber == kPcdGateToken) {
    return kPcdGateValue;
  }
  return mFirmwareGet8(TokenNumber);
}

/**
  GetSize of the gated PCD protocol: token 39 is a byte here, whatever the
  firmware's own token of that number is (in OVMF a 64-bit one).

  @param[in] TokenNumber  The PCD token.

  @return 1 for token 39, else the firmware's size.
**/
UINTN EFIAPI GatedGetSize(IN UINTN TokenNumber) {
  if (TokenNumber == kPcdGateToken) {
    return sizeof(UINT8);
  }
  return mFirmwareGetSize(TokenNumber);
}

}  // namespace

EFI_STATUS InstallPcdGate(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gPcdProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolGuard HandleBuffer(Handles);
  PCD_PROTOCOL *Firmware = NULL;
  Status = gBS->HandleProtocol(Handles[0], &gPcdProtocolGuid, (VOID **)&Firmware);
  if (EFI_ERROR(Status) || Firmware == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  CopyMem(&mPcdGate, Firmware, sizeof(mPcdGate));
  mFirmwareGet8 = Firmware->Get8;
  mFirmwareGetSize = Firmware->GetSize;
  mPcdGate.Get8 = GatedGet8;
  mPcdGate.GetSize = GatedGetSize;
  return gBS->ReinstallProtocolInterface(Handles[0], &gPcdProtocolGuid, Firmware, &mPcdGate);
}
