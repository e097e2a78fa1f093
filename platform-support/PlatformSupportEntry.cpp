// SPDX-License-Identifier: BSD-2-Clause-Patent
// CorvanePlatformSupport's entry: the three platform protocols the
// metric-check driver uses, for platforms that lack them.
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "Uefi/DriverEntry.h"
#include "kcs/KcsTransport.h"
#include "tpm/Tcg2Info.h"
#include "tpm/TpmPolicy.h"

namespace {

/**
  Logs how installing one protocol went.

  @param[in] What    The protocol.
  @param[in] Status  Its status.
**/
VOID Report(IN CONST CHAR8 *What, IN EFI_STATUS Status) {
  DEBUG((EFI_ERROR(Status) ? DEBUG_ERROR : DEBUG_INFO, "CorvanePlatformSupport: %a %r\n", What, Status));
}

}  // namespace

/**
  Driver entry. Each protocol is installed on its own; one that cannot be is
  logged and the others still go in. The TPM information follows TCG2 when
  TCG2 comes later.

  @param[in] ImageHandle  The image.
  @param[in] SystemTable  The system table.

  @retval EFI_SUCCESS  Always: the image stays loaded, it owns the interfaces
                       it installed and the notification it registered.
**/
EFI_DRIVER_ENTRY_POINT(CorvanePlatformSupportEntry) {
  UefiLibConstructor(ImageHandle, SystemTable);
  Report("TpmPolicyProtocol", InstallTpmPolicy());
  Report("QelTcg2InfoProtocol", InstallTcg2Info());
  Report("IpmiTransport", InstallKcsTransport());
  return EFI_SUCCESS;
}
