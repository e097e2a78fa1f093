// SPDX-License-Identifier: BSD-2-Clause-Patent
// QelTcg2InfoProtocol: the record read from TCG2 once, installed at entry or
// when TCG2 arrives, and handed out by the protocol's second member.
#include "tpm/Tcg2Info.h"

#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "tpm/TpmFirmwareVersion.h"

namespace {

TCG2_TPM_INFO mTpmInfo;
EFI_HANDLE mTpmInfoHandle = NULL;
EFI_EVENT mTcg2Event = NULL;
VOID *mTcg2Registration = NULL;

/**
  The protocol's second member: the record read at installation.

  @param[in]  This     The protocol.
  @param[out] TpmInfo  Receives the record's address.

  @retval EFI_SUCCESS            *TpmInfo is set.
  @retval EFI_INVALID_PARAMETER  TpmInfo is NULL.
**/
EFI_STATUS EFIAPI GetTpmInfo(IN QEL_TCG2_INFO_PROTOCOL *This, OUT TCG2_TPM_INFO **TpmInfo) {
  if (TpmInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *TpmInfo = &mTpmInfo;
  return EFI_SUCCESS;
}

QEL_TCG2_INFO_PROTOCOL mTcg2InfoProtocol = {1, GetTpmInfo};

/**
  Reads the TPM through the TCG2 protocol found and installs the record.

  @param[in] Tcg2  The TCG2 protocol.

  @return As InstallTcg2Info, without EFI_NOT_READY.
**/
EFI_STATUS InstallFrom(IN EFI_TCG2_PROTOCOL *Tcg2) {
  EFI_STATUS Status = ReadTcg2TpmInfo(Tcg2, &mTpmInfo);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "QelTcg2InfoProtocol: TPM information %r\n", Status));
    return Status;
  }
  DEBUG((DEBUG_INFO, "QelTcg2InfoProtocol: manufacturer 0x%08x, firmware %d.%d\n", mTpmInfo.Manufacturer,
         mTpmInfo.Version >> 16, mTpmInfo.Version & 0xFFFF));
  return gBS->InstallProtocolInterface(&mTpmInfoHandle, &gQelTcg2InfoProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &mTcg2InfoProtocol);
}

/**
  TCG2 was installed: reads the TPM and installs the protocol, once.

  @param[in] Event    The notification event, closed once it served.
  @param[in] Context  Unused.
**/
VOID EFIAPI OnTcg2Installed(IN EFI_EVENT Event, IN VOID *Context) {
  EFI_TCG2_PROTOCOL *Tcg2 = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiTrEEProtocolGuid, mTcg2Registration, (VOID **)&Tcg2)) || Tcg2 == NULL) {
    return;
  }
  gBS->CloseEvent(Event);
  mTcg2Event = NULL;
  EFI_STATUS Status = InstallFrom(Tcg2);
  DEBUG((EFI_ERROR(Status) ? DEBUG_ERROR : DEBUG_INFO, "QelTcg2InfoProtocol %r\n", Status));
}

}  // namespace

EFI_STATUS ReadTcg2TpmInfo(IN EFI_TCG2_PROTOCOL *Tcg2, OUT TCG2_TPM_INFO *Info) {
  ZeroMem(Info, sizeof(*Info));
  EFI_TCG2_BOOT_SERVICE_CAPABILITY Capability;
  ZeroMem(&Capability, sizeof(Capability));
  Capability.Size = (UINT8)sizeof(Capability);
  EFI_STATUS Status = Tcg2->GetCapability(Tcg2, &Capability);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Capability.TPMPresentFlag) {
    return EFI_NOT_FOUND;
  }
  UINT32 Version = 0;
  Status = ReadTpmFirmwareVersion(Tcg2, &Version);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Info->Version = Version;
  Info->Manufacturer = Capability.ManufacturerID;
  // Left to the platform: the information byte says that a TPM answers.
  Info->InfoByte = Capability.TPMPresentFlag;
  return EFI_SUCCESS;
}

EFI_STATUS InstallTcg2Info(VOID) {
  EFI_TCG2_PROTOCOL *Tcg2 = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiTrEEProtocolGuid, NULL, (VOID **)&Tcg2)) && Tcg2 != NULL) {
    return InstallFrom(Tcg2);
  }
  DEBUG((DEBUG_WARN, "QelTcg2InfoProtocol: no TCG2 protocol yet; installed when it comes\n"));
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTcg2Installed, NULL, &mTcg2Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->RegisterProtocolNotify(&gEfiTrEEProtocolGuid, mTcg2Event, &mTcg2Registration);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(mTcg2Event);
    mTcg2Event = NULL;
    return Status;
  }
  return EFI_NOT_READY;
}
