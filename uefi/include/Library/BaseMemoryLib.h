// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory copy, fill and compare. Implemented by the base library itself, so
// neither flavour depends on a C library; CopyMem is overlap-safe. In an
// EDK II build the platform's BaseMemoryLib (Library/LibraryClass.h).
#pragma once
#include "Library/LibraryClass.h"
#include "Uefi/UefiBaseType.h"

CORVANE_LIBRARY_CLASS_BEGIN
VOID *CORVANE_LIBRARY_CLASS_API CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length);
VOID *CORVANE_LIBRARY_CLASS_API SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
VOID *CORVANE_LIBRARY_CLASS_API ZeroMem(OUT VOID *Buffer, IN UINTN Length);
// Returns 0 when equal, else the difference of the first differing bytes.
INTN CORVANE_LIBRARY_CLASS_API CompareMem(IN CONST VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length);
BOOLEAN CORVANE_LIBRARY_CLASS_API CompareGuid(IN CONST EFI_GUID *Guid1, IN CONST EFI_GUID *Guid2);
BOOLEAN CORVANE_LIBRARY_CLASS_API IsZeroBuffer(IN CONST VOID *Buffer, IN UINTN Length);
CORVANE_LIBRARY_CLASS_END

// Clears a buffer in a way the optimiser may not drop: for buffers that held
// an authorization value. The project's own in every build: MdePkg's
// BaseMemoryLib has no such routine (ZeroMem may be dropped before a free).
VOID SecureZeroMem(OUT VOID *Buffer, IN UINTN Length);
