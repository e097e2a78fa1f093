// SPDX-License-Identifier: BSD-2-Clause-Patent
// The test-only boot application, EFI/BOOT/BOOTX64.EFI on the GPT disk's EFI
// system partition. BDS starts it as it would an OS loader, so by now the
// platform has measured the boot order (ReadyToBoot) and the disk's GPT
// (LoadImage). It dumps the event log as the firmware holds it then, and
// powers the machine off, so the TPM's PCRs match the log it printed.
#include "QemuReport.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "EventLogReport.h"
#include "PowerOff.h"
#include "Uefi/DriverEntry.h"

namespace {
constexpr const char kBootAppStartLine[] = QEMU_CHECK_TAG "boot application started\n";
constexpr const char kBootAppEventLogFailedFormat[] = QEMU_CHECK_TAG "event log unavailable: %r\n";
}  // namespace

/**
  Application entry.

  @retval other  The shutdown could not be done (the boot then goes on to the
                 next boot option).
**/
EFI_DRIVER_ENTRY_POINT(QemuBootAppEntry) {
  UefiLibConstructor(ImageHandle, SystemTable);
  DEBUG((DEBUG_INFO, kBootAppStartLine));
  EFI_STATUS Status = ReportEventLog();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, kBootAppEventLogFailedFormat, Status));
  }
  return PowerOffWhenPossible();
}
