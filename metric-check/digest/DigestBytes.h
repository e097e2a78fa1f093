// SPDX-License-Identifier: BSD-2-Clause-Patent
// Word helpers the two digest engines share: rotations, big-endian loads and
// stores at any alignment, and the copy of one whole block. All are forced
// inline so the written-out rounds compile to plain register operations.
#pragma once
#include "Uefi/UefiBaseType.h"

#define DIGEST_INLINE inline __attribute__((always_inline))

DIGEST_INLINE constexpr UINT32 DigestRotl32(UINT32 Value, UINT32 Count) {
  return (Value << Count) | (Value >> ((32 - Count) & 31));
}

DIGEST_INLINE constexpr UINT32 DigestRotr32(UINT32 Value, UINT32 Count) {
  return (Value >> Count) | (Value << ((32 - Count) & 31));
}

// Both compilers turn this byte assembly into one load and a byte swap.
DIGEST_INLINE UINT32 DigestLoadBe32(CONST UINT8 *Bytes) {
  return ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | (UINT32)Bytes[3];
}

DIGEST_INLINE VOID DigestStoreBe32(UINT8 *Bytes, UINT32 Value) {
  Bytes[0] = (UINT8)(Value >> 24);
  Bytes[1] = (UINT8)(Value >> 16);
  Bytes[2] = (UINT8)(Value >> 8);
  Bytes[3] = (UINT8)Value;
}

// A fixed 64-byte copy between distinct buffers, inlined as wide moves.
DIGEST_INLINE VOID DigestCopyBlock(UINT8 *To, CONST UINT8 *From) { __builtin_memcpy(To, From, 64); }
