// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tables the metric-check run keeps for the length of the image.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "Uefi/UefiSpec.h"
#include "measure/OemHashData.h"

// Set by the run from the System Table it is given; NULL until then. The
// run hands the runtime-services table to the measurements
// (mRuntimeServices, declared with the hash policy that reads through it).
extern EFI_SYSTEM_TABLE *mSystemTable;

/**
  Keeps the System Table and its runtime-services table, on the first call
  that finds none kept; later calls change nothing.

  @param[in] SystemTable  The table the run was given.

  @retval EFI_SUCCESS  Kept now or earlier.
**/
EFI_STATUS KeepRunSystemTable(IN EFI_SYSTEM_TABLE *SystemTable);
