// SPDX-License-Identifier: BSD-2-Clause-Patent
// The EDK II proof's test-only module: what the QEMU machine lacks and a
// server has, and nothing a stock EDK II platform already does. It sets the
// PCRBitmap variable (the PCR banks in the reports; OVMF has none, and the
// hash policy's Setup is the support module's), puts the SAS adapter model
// on QEMU's megasas function once PCI enumeration (BDS) has made it, and
// shows the platform hierarchy's state at its dispatch. It connects nothing itself and leaves
// the PCD protocol alone, except that the gate-off boot switches the gate PCD
// off through PCD_PROTOCOL.Set8, as a setup option's driver would.
#include "FwCfg.h"
#include "Guid/Variables.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "PlatformVariables.h"
#include "Protocol/Pcd.h"
#include "Protocol/PciIo.h"
#include "QemuReport.h"
#include "SasAdapter.h"
#include "TpmPlatformProbe.h"
#include "Uefi/DriverEntry.h"

// fw_cfg file naming the gate PCD's token number: present, the module sets
// that PCD to 0 (the gate-off boot).
#define GATE_OFF_FW_CFG_NAME "opt/edk2-test/gate-off-token"

namespace {

EFI_EVENT mPciIoEvent = NULL;
VOID *mPciIoRegistration = NULL;

// PCD_PROTOCOL.Set8: the eighth of the slots after GetSize (GetEx8 ...
// GetExSize come first), as the PI specification orders the protocol.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET8)(IN UINTN TokenNumber, IN UINT8 Value);
constexpr UINTN kPcdSet8Slot = 7;

/**
  Prints how one piece went.

  @param[in] What    The piece.
  @param[in] Status  Its status.
**/
VOID Report(IN CONST CHAR8 *What, IN EFI_STATUS Status) {
  DEBUG((EFI_ERROR(Status) ? DEBUG_ERROR : DEBUG_INFO, kPlatformProtocolFormat, What, Status));
}

/**
  Each new PCI I/O instance: once the adapter's function is among them, the
  model goes on it and the event closes.

  @param[in] Event    The notification event.
  @param[in] Context  Unused.
**/
VOID EFIAPI OnPciIo(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID)Context;
  EFI_STATUS Status = InstallSasAdapter();
  if (Status == EFI_NOT_FOUND) {
    return;
  }
  Report("SasAdapter", Status);
  gBS->CloseEvent(Event);
}

/**
  Sets PCRBitmap as a volatile variable, as the QEMU platform does.

  @retval EFI_SUCCESS  Set.
  @retval other        SetVariable's status.
**/
EFI_STATUS SetPcrBitmap(VOID) {
  UINT32 Bitmap[2] = {kPcrBitmapSupported, kPcrBitmapActive};
  return gRT->SetVariable((CHAR16 *)u"PCRBitmap", &gPcrBitmapVariableGuid,
                          EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Bitmap), Bitmap);
}

/**
  Sets the gate PCD to 0 when the boot's fw_cfg names its token.

  @retval EFI_SUCCESS    Set, or no such fw_cfg file.
  @retval other          The token could not be read or set.
**/
EFI_STATUS SwitchGateOffWhenAsked(VOID) {
  CHAR8 Text[8];
  UINTN Size = sizeof(Text);
  EFI_STATUS Status = ReadFwCfgFile(GATE_OFF_FW_CFG_NAME, (UINT8 *)Text, &Size);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Token = 0;
  for (UINTN Index = 0; Index < Size; Index++) {
    if (Text[Index] < '0' || Text[Index] > '9') {
      return EFI_INVALID_PARAMETER;
    }
    Token = Token * 10 + (UINTN)(Text[Index] - '0');
  }
  PCD_PROTOCOL *Pcd = NULL;
  Status = gBS->LocateProtocol(&gPcdProtocolGuid, NULL, (VOID **)&Pcd);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ((PCD_PROTOCOL_SET8)Pcd->Rest[kPcdSet8Slot])(Token, 0);
  DEBUG((DEBUG_INFO, kPlatformPcdGateFormat, (INT32)Token, (INT32)Pcd->Get8(Token)));
  return Status;
}

}  // namespace

/**
  Driver entry. Each piece is set up on its own; one that fails is reported
  and the others still go in.

  @retval EFI_SUCCESS  Always: the image stays loaded, it owns the model.
**/
EFI_DRIVER_ENTRY_POINT(Edk2TestPlatformEntry) {
  UefiLibConstructor(ImageHandle, SystemTable);
  DEBUG((DEBUG_INFO, kPlatformStartLine));
  Report("PCRBitmap", SetPcrBitmap());
  Report("gate", SwitchGateOffWhenAsked());

  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnPciIo, NULL, &mPciIoEvent);
  if (!EFI_ERROR(Status)) {
    Status = gBS->RegisterProtocolNotify(&gEfiPciIoProtocolGuid, mPciIoEvent, &mPciIoRegistration);
  }
  Report("PCI I/O watch", Status);
  if (!EFI_ERROR(Status)) {
    // Functions enumerated before this module was dispatched, if any.
    gBS->SignalEvent(mPciIoEvent);
  }

  Status = ProbePlatformHierarchy(QEMU_PLATFORM_TAG);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, kProbeTpmFailedFormat, QEMU_PLATFORM_TAG, Status));
  }
  return EFI_SUCCESS;
}
