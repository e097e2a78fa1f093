// SPDX-License-Identifier: BSD-2-Clause-Patent
// OemGetVariableHash: size probe, a pool buffer sized to the variable, the
// read, and the digest of the data.
#include "measure/VariableHash.h"

#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "measure/OemHashData.h"

EFI_STATUS OemGetVariableHash(IN CONST CHAR16 *VariableName, IN CONST EFI_GUID *VendorGuid, OUT UINT8 *Digest) {
  // The probe passes a real address with a size of 0, which GetVariable
  // never writes to; it also stands for the empty data of a 0-byte variable.
  UINT8 Probe = 0;
  UINTN DataSize = 0;
  CHAR16 *Name = const_cast<CHAR16 *>(VariableName);
  EFI_GUID *Guid = const_cast<EFI_GUID *>(VendorGuid);

  EFI_STATUS Status = gRT->GetVariable(Name, Guid, NULL, &DataSize, &Probe);
  PoolGuard Data;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data.Reset(AllocatePool(DataSize));
    // Without pool the read goes out with no buffer, and GetVariable's own
    // refusal (EFI_INVALID_PARAMETER) is what the failure line reports.
    Status = gRT->GetVariable(Name, Guid, NULL, &DataSize, Data.Get());
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "OemGetVariableHash EFI_BUFFER_TOO_SMALL gRT->GetVariable Status:%r\r\n", Status));
      return Status;
    }
  } else if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "OemGetVariableHash gRT->GetVariable Status:%r\n", Status));
    return Status;
  }

  // A policy that cannot be read leaves Digest untouched; the variable was
  // still read, so the result stays the read's status.
  OemHashData(Data.Get() != NULL ? Data.Get() : &Probe, DataSize, Digest);
  return Status;
}
