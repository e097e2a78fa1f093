// The tables the metric-check run keeps for the length of the image.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "Uefi/UefiSpec.h"

// Set by the run from the System Table it is given; NULL until then.
extern EFI_SYSTEM_TABLE *mSystemTable;
extern EFI_RUNTIME_SERVICES *mRuntimeServices;
