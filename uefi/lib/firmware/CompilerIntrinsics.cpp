// SPDX-License-Identifier: BSD-2-Clause-Patent
// memcpy, memset, memcmp and memmove for the firmware image. The compiler
// emits calls to them for struct copies and large fills, and the image must
// import nothing. Each is a thin wrapper of the base library's routine, so
// the image holds one copy loop, one fill loop and one compare loop.
#include "Library/BaseMemoryLib.h"
#include "Library/NoBuiltin.h"

extern "C" {

/**
  Copies Length bytes; the ranges must not overlap.

  @return Destination.
**/
NO_BUILTIN void *memcpy(void *Destination, const void *Source, UINTN Length) {
  return CopyMem(Destination, Source, Length);
}

/**
  Copies Length bytes; the ranges may overlap.

  @return Destination.
**/
NO_BUILTIN void *memmove(void *Destination, const void *Source, UINTN Length) {
  return CopyMem(Destination, Source, Length);
}

/**
  Fills Length bytes with the low byte of Value.

  @return Buffer.
**/
NO_BUILTIN void *memset(void *Buffer, int Value, UINTN Length) { return SetMem(Buffer, Length, (UINT8)Value); }

/**
  Compares Length bytes.

  @return 0 when equal, else the difference of the first differing bytes.
**/
NO_BUILTIN int memcmp(const void *Left, const void *Right, UINTN Length) {
  return (int)CompareMem(Left, Right, Length);
}

}  // extern "C"
