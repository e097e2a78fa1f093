// SPDX-License-Identifier: BSD-2-Clause-Patent
// The digest of one UEFI variable's data: the source of the Secure Boot state,
// PK, KEK, db, dbx and boot-order metrics.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Reads a variable's data into a pool buffer sized to it and writes the
  policy digest of that data (the data alone: no name, GUID, attributes or
  length) into Digest.

  @param[in]  VariableName  UTF-16 name of the variable.
  @param[in]  VendorGuid    Its vendor GUID.
  @param[out] Digest        32 bytes; written only when the variable was read.

  @retval EFI_SUCCESS  The variable was read and hashed (the hash step's own
                       status is not part of the result).
  @retval other        The status of the failed size probe (EFI_NOT_FOUND for
                       an absent variable) or of the failed second read.
**/
EFI_STATUS OemGetVariableHash(IN CONST CHAR16 *VariableName, IN CONST EFI_GUID *VendorGuid, OUT UINT8 *Digest);
