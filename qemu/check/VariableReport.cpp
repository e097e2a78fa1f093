// SPDX-License-Identifier: BSD-2-Clause-Patent
// GetVariable of each measured variable, printed whole.
#include "VariableReport.h"

#include "Guid/Variables.h"
#include "HexDump.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "QemuReport.h"

namespace {

struct MEASURED_VARIABLE {
  CONST CHAR8 *Text;
  CONST CHAR16 *Name;
  EFI_GUID *Guid;
};

/**
  Reads and prints one variable.

  @param[in] Variable  The variable.
**/
VOID ReportVariable(IN CONST MEASURED_VARIABLE &Variable) {
  UINTN Size = 0;
  UINT8 Probe = 0;
  // A size of 0 makes this call a length query: a variable that holds data answers
  // EFI_BUFFER_TOO_SMALL and leaves its length in Size. Probe only supplies a non-null address.
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Variable.Name, Variable.Guid, NULL, &Size, &Probe);
  PoolGuard Data;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data.Reset(AllocatePool(Size));
    // Status is replaced here, so the line printed below shows the outcome of the real read, or of
    // the failed allocation, and not the expected EFI_BUFFER_TOO_SMALL.
    Status = Data.Get() == NULL ? EFI_OUT_OF_RESOURCES
                                : gRT->GetVariable((CHAR16 *)Variable.Name, Variable.Guid, NULL, &Size, Data.Get());
  }
  // After an error Size may still hold the length asked for, as when the allocation fails, so 0 is
  // printed instead.
  DEBUG((DEBUG_INFO, kCheckVariableFormat, Variable.Text, Status, EFI_ERROR(Status) ? 0 : (INT32)Size));
  if (!EFI_ERROR(Status) && Data.Get() != NULL) {
    PrintHexDump(kCheckVariableDataFormat, Variable.Text, Data.Get(), Size);
  }
}

}  // namespace

EFI_STATUS ReportMeasuredVariables(VOID) {
  // db and dbx live under the image security database GUID, the other four under the global
  // variable GUID.
  const MEASURED_VARIABLE Variables[] = {
      {"BootOrder", u"BootOrder", &gEfiGlobalVariableGuid}, {"SecureBoot", u"SecureBoot", &gEfiGlobalVariableGuid},
      {"PK", u"PK", &gEfiGlobalVariableGuid},               {"KEK", u"KEK", &gEfiGlobalVariableGuid},
      {"db", u"db", &gEfiImageSecurityDatabaseGuid},        {"dbx", u"dbx", &gEfiImageSecurityDatabaseGuid},
  };
  for (const MEASURED_VARIABLE &Variable : Variables) {
    ReportVariable(Variable);
  }
  return EFI_SUCCESS;
}
