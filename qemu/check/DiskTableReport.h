// SPDX-License-Identifier: BSD-2-Clause-Patent
// Dravik's tables as the check driver finds them behind its protocol.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Installs Dravik's trigger protocol, which runs its second discovery pass,
  then prints every entry of the SCSI and the other-disk table.

  @retval EFI_SUCCESS  The tables are printed.
  @retval other        The disk-information protocol is not there.
**/
EFI_STATUS ReportDiskTables(VOID);
