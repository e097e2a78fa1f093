// Storage of the tables the metric-check run keeps.
#include "run/RunContext.h"

// Constant-initialised: no constructor runs before the entry point sets them.
EFI_SYSTEM_TABLE *mSystemTable = NULL;
EFI_RUNTIME_SERVICES *mRuntimeServices = NULL;
