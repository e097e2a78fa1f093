// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory copy, fill and compare. Implemented by the base library itself, so
// neither flavour depends on a C library; CopyMem is overlap-safe.
#pragma once
#include "Uefi/UefiBaseType.h"

VOID *CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length);
VOID *SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
VOID *ZeroMem(OUT VOID *Buffer, IN UINTN Length);
// Returns 0 when equal, else the difference of the first differing bytes.
INTN CompareMem(IN CONST VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length);
BOOLEAN CompareGuid(IN CONST EFI_GUID *Guid1, IN CONST EFI_GUID *Guid2);
BOOLEAN IsZeroBuffer(IN CONST VOID *Buffer, IN UINTN Length);

// Clears a buffer in a way the optimiser may not drop: for buffers that held
// an authorization value.
VOID SecureZeroMem(OUT VOID *Buffer, IN UINTN Length);
