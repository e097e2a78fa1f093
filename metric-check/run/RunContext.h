// The tables the metric-check run keeps for the length of the image.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "Uefi/UefiSpec.h"

// Set by the run from the System Table it is given; NULL until then. The
// hash policy reads the Setup variable through mRuntimeServices.
extern EFI_SYSTEM_TABLE *mSystemTable;
extern EFI_RUNTIME_SERVICES *mRuntimeServices;

/**
  Keeps the System Table and its runtime-services table, on the first call
  that finds none kept; later calls change nothing.

  @param[in] SystemTable  The table the run was given.

  @retval EFI_SUCCESS  Kept now or earlier.
**/
EFI_STATUS KeepRunSystemTable(IN EFI_SYSTEM_TABLE *SystemTable);
