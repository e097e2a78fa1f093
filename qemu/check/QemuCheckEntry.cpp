// SPDX-License-Identifier: BSD-2-Clause-Patent
// The test-only check driver: dispatched after the two drivers under test, it
// prints what can only be seen from inside the machine, then powers it off.
#include "QemuReport.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "DiskTableReport.h"
#include "EventLogReport.h"
#include "LoadedImageReport.h"
#include "PcrReport.h"
#include "PowerOff.h"
#include "TpmPlatformProbe.h"
#include "Uefi/DriverEntry.h"
#include "VariableReport.h"

/**
  Driver entry.

  @retval EFI_SUCCESS  The report is printed and the shutdown is under way or
                       arranged.
  @retval other        The shutdown could not be arranged (the boot then ends
                       in the shell's startup script).
**/
EFI_DRIVER_ENTRY_POINT(QemuCheckEntry) {
  UefiLibConstructor(ImageHandle, SystemTable);
  DEBUG((DEBUG_INFO, kCheckStartLine));
  EFI_STATUS Status = ReportLoadedImages();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, kCheckLoadedImagesFailedFormat, Status));
  }
  Status = ReportDiskTables();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, kCheckDisksFailedFormat, Status));
  }
  ReportMeasuredVariables();
  ReportEventLog();
  ReportPcr6();
  Status = ProbePlatformHierarchy(QEMU_CHECK_TAG);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, kProbeTpmFailedFormat, QEMU_CHECK_TAG, Status));
  }
  // The metric-check run's reference index, read with what CMOS holds.
  Status = ProbePlatformPasswordFromCmos(QEMU_CHECK_TAG, kProbeNvIndices[0]);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, kProbeTpmFailedFormat, QEMU_CHECK_TAG, Status));
  }
  return PowerOffWhenPossible();
}
