// SPDX-License-Identifier: BSD-2-Clause-Patent
// QelTcg2InfoProtocol: the TPM's manufacturer, firmware version and
// information byte, read once from TCG2.
#pragma once
#include "Protocol/PlatformOem.h"
#include "Protocol/Tcg2.h"
#include "Uefi/UefiBaseType.h"

/**
  Fills the record from the TPM: the manufacturer from TCG2 GetCapability,
  the firmware version from TPM2_GetCapability (TPM_PT_FIRMWARE_VERSION_1),
  and as the information byte TCG2's TPMPresentFlag (1: a TPM answers).

  @param[in]  Tcg2  The TCG2 protocol.
  @param[out] Info  The record; zeroed first, filled only on success.

  @retval EFI_SUCCESS    Filled.
  @retval EFI_NOT_FOUND  TCG2 reports no TPM.
  @retval other          GetCapability's or the version query's failure.
**/
EFI_STATUS ReadTcg2TpmInfo(IN EFI_TCG2_PROTOCOL *Tcg2, OUT TCG2_TPM_INFO *Info);

/**
  Installs QelTcg2InfoProtocol from the TPM. Without TCG2 yet, waits for
  its installation (a protocol notification) and installs then; nothing
  else waits.

  @retval EFI_SUCCESS    Installed.
  @retval EFI_NOT_READY  No TCG2 protocol yet; the notification will install
                         the protocol when TCG2 comes.
  @retval other          The TPM could not be read (see ReadTcg2TpmInfo),
                         the notification could not be set up, or
                         InstallProtocolInterface failed; nothing installed.
**/
EFI_STATUS InstallTcg2Info(VOID);
