// memcpy, memset, memcmp and memmove for the firmware image. The compiler
// emits calls to them for struct copies and large fills, and the image must
// import nothing. no_builtin keeps clang (and the optimize attribute GCC)
// from recognising these loops and turning them back into calls to the very
// functions they implement.
#include "Uefi/UefiBaseType.h"

#if defined(__clang__)
#define NO_BUILTIN __attribute__((no_builtin))
#else
// GCC's counterpart: no turning of these loops into library calls.
#define NO_BUILTIN __attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif

extern "C" {

/**
  Copies Length bytes; the ranges must not overlap.

  @return Destination.
**/
NO_BUILTIN void *memcpy(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

/**
  Copies Length bytes; the ranges may overlap.

  @return Destination.
**/
NO_BUILTIN void *memmove(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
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
  Fills Length bytes with the low byte of Value.

  @return Buffer.
**/
NO_BUILTIN void *memset(void *Buffer, int Value, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = (UINT8)Value;
  }
  return Buffer;
}

/**
  Compares Length bytes.

  @return 0 when equal, else the difference of the first differing bytes.
**/
NO_BUILTIN int memcmp(const void *Left, const void *Right, UINTN Length) {
  const UINT8 *A = static_cast<const UINT8 *>(Left);
  const UINT8 *B = static_cast<const UINT8 *>(Right);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return (int)A[Index] - (int)B[Index];
    }
  }
  return 0;
}

}  // extern "C"
