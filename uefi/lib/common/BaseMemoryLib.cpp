// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory copy, fill and compare for the project's own flavours (an EDK II
// build takes the platform's BaseMemoryLib instead). In the firmware image
// memcpy, memmove, memset and memcmp call these, so each loop exists once.
#include "Library/BaseMemoryLib.h"
#include "Library/NoBuiltin.h"

/**
  Copies Length bytes from Source to Destination. The two ranges may overlap:
  the copy runs backwards when Destination lies inside the source range.

  @param[out] Destination  Target buffer.
  @param[in]  Source       Source buffer.
  @param[in]  Length       Number of bytes.

  @return Destination.
**/
NO_BUILTIN VOID *CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  CONST UINT8 *From = static_cast<CONST UINT8 *>(Source);
  if (Length == 0 || To == From) {
    return Destination;
  }
  if (To < From || To >= From + Length) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else {
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

/**
  Fills Length bytes of Buffer with Value.

  @param[out] Buffer  Buffer to fill.
  @param[in]  Length  Number of bytes.
  @param[in]  Value   Fill byte.

  @return Buffer.
**/
// Not inlined: ZeroMem and memset call this one fill loop.
__attribute__((noinline)) NO_BUILTIN VOID *SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value) {
  UINT8 *To = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = Value;
  }
  return Buffer;
}

/**
  Fills Length bytes of Buffer with zeros.

  @param[out] Buffer  Buffer to clear.
  @param[in]  Length  Number of bytes.

  @return Buffer.
**/
VOID *ZeroMem(OUT VOID *Buffer, IN UINTN Length) { return SetMem(Buffer, Length, 0); }

/**
  Compares two buffers byte by byte.

  @param[in] DestinationBuffer  First buffer.
  @param[in] SourceBuffer       Second buffer.
  @param[in] Length             Number of bytes.

  @retval 0      The buffers are equal (or Length is 0).
  @retval other  The first differing byte of DestinationBuffer minus that of
                 SourceBuffer, both taken as unsigned.
**/
NO_BUILTIN INTN CompareMem(IN CONST VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length) {
  CONST UINT8 *Left = static_cast<CONST UINT8 *>(DestinationBuffer);
  CONST UINT8 *Right = static_cast<CONST UINT8 *>(SourceBuffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return (INTN)Left[Index] - (INTN)Right[Index];
    }
  }
  return 0;
}

/**
  Compares two GUIDs.

  @param[in] Guid1  First GUID.
  @param[in] Guid2  Second GUID.

  @retval TRUE   All 16 bytes are equal.
  @retval FALSE  They differ.
**/
BOOLEAN CompareGuid(IN CONST EFI_GUID *Guid1, IN CONST EFI_GUID *Guid2) {
  return CompareMem(Guid1, Guid2, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE;
}

/**
  Tells whether a buffer holds only zero bytes.

  @param[in] Buffer  Buffer to test.
  @param[in] Length  Number of bytes.

  @retval TRUE   Every byte is zero (or Length is 0).
  @retval FALSE  At least one byte is not zero.
**/
BOOLEAN IsZeroBuffer(IN CONST VOID *Buffer, IN UINTN Length) {
  CONST UINT8 *Bytes = static_cast<CONST UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}
