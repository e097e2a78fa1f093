// SPDX-License-Identifier: BSD-2-Clause-Patent
// The test-only platform driver: dispatched once the architectural protocols
// are in, after Dravik and before Corvane, it supplies what a server platform
// has and OVMF lacks, shows from inside what the TPM allows before Corvane
// runs, and ends by installing Dravik's trigger, which Corvane waits for.
#include "BmcRecorder.h"
#include "DravikTrigger.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "PcdGate.h"
#include "PlatformVariables.h"
#include "Protocol/Pcd.h"
#include "QemuReport.h"
#include "SasAdapter.h"
#include "StorageConnect.h"
#include "TpmPlatformProbe.h"
#include "TpmInfo.h"
#include "TpmPolicy.h"
#include "Uefi/DriverEntry.h"

namespace {

/**
  Prints how installing one piece went.

  @param[in] What    The piece.
  @param[in] Status  Its status.
**/
VOID Report(IN CONST CHAR8 *What, IN EFI_STATUS Status) {
  DEBUG((EFI_ERROR(Status) ? DEBUG_ERROR : DEBUG_INFO, kPlatformProtocolFormat, What, Status));
}

}  // namespace

/**
  Driver entry. Each piece is installed on its own; one that fails is
  reported and the others still go in.

  @retval EFI_SUCCESS  Always: the image must stay loaded, it owns the
                       interfaces it installed.
**/
EFI_DRIVER_ENTRY_POINT(QemuPlatformEntry) {
  UefiLibConstructor(ImageHandle, SystemTable);
  DEBUG((DEBUG_INFO, kPlatformStartLine));

  EFI_STATUS Status = InstallPcdGate();
  Report("PcdGate", Status);
  PCD_PROTOCOL *Pcd = NULL;
  if (!EFI_ERROR(Status) && !EFI_ERROR(gBS->LocateProtocol(&gPcdProtocolGuid, NULL, (VOID **)&Pcd))) {
    DEBUG((DEBUG_INFO, kPlatformPcdGateFormat, (INT32)kPcdGateToken, (INT32)Pcd->Get8(kPcdGateToken)));
  }

  Status = InstallTpmPolicy();
  Report("TpmPolicyProtocol", Status);
  Report("QelTcg2InfoProtocol", InstallTpmInfo());
  Report("IpmiTransport", InstallBmcRecorder());
  Report("Setup and PCRBitmap", SetPlatformVariables());

  // Disks first, then the adapter model on its PCI function, which exists
  // only once the root bridges are connected.
  UINTN RootBridges = 0;
  Status = ConnectStorage(&RootBridges);
  DEBUG((EFI_ERROR(Status) ? DEBUG_ERROR : DEBUG_INFO, kPlatformConnectFormat, (INT32)RootBridges, Status));
  Report("SasAdapter", InstallSasAdapter());

  Status = ProbePlatformHierarchy(QEMU_PLATFORM_TAG);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, kProbeTpmFailedFormat, QEMU_PLATFORM_TAG, Status));
  }

  // Storage is connected and the adapter model is in: the trigger runs
  // Dravik's pass over it, and lets Corvane, which waits for it, be
  // dispatched after this entry, as a server platform's BDS does once it
  // connected storage.
  EFI_HANDLE TriggerHandle = NULL;
  Report("DravikTrigger", InstallDravikTrigger(&TriggerHandle));
  return EFI_SUCCESS;
}
