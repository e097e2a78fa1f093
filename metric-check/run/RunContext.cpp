// SPDX-License-Identifier: BSD-2-Clause-Patent
// Storage of the tables the metric-check run keeps.
#include "run/RunContext.h"

// Constant-initialised: no constructor runs before the entry point sets them.
EFI_SYSTEM_TABLE *mSystemTable = NULL;

/**
  Keeps the System Table and its runtime-services table, on the first call
  that finds none kept; later calls change nothing.

  @param[in] SystemTable  The table the run was given.

  @retval EFI_SUCCESS  Kept now or earlier.
**/
EFI_STATUS KeepRunSystemTable(IN EFI_SYSTEM_TABLE *SystemTable) {
  if (mSystemTable == NULL) {
    mSystemTable = SystemTable;
    mRuntimeServices = SystemTable->RuntimeServices;
  }
  return EFI_SUCCESS;
}
