// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TCG2 event log, for tpm2_eventlog on the host.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Prints the crypto-agile event log from its first byte to the end of its
  last entry in hex lines.

  @retval EFI_SUCCESS  The log is printed.
  @retval other        No TCG2 protocol, GetEventLog's status, or a last
                       entry that could not be measured.
**/
EFI_STATUS ReportEventLog(VOID);
