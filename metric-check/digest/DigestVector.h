// SPDX-License-Identifier: BSD-2-Clause-Patent
// Four 32-bit lanes for the message schedules of both engines.
//
// The schedule of a block does not depend on the working variables, so it
// runs in the 128-bit vector unit (SSE2, present on every x86-64 processor,
// where the build allows it) beside the rounds, which keep the general registers to themselves. The
// lanes are written with the compiler's vector extension: no intrinsic
// headers, the same source in the host and the firmware flavour.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "digest/DigestBytes.h"

typedef UINT32 DIGEST_V4 __attribute__((vector_size(16)));
typedef UINT64 DIGEST_V2 __attribute__((vector_size(16)));
typedef UINT16 DIGEST_V8 __attribute__((vector_size(16)));
// Only for moving lanes: SSE2 moves words between two registers with one
// floating-point shuffle, where an integer shuffle needs several. A platform
// that builds its modules without the vector unit (EDK II's -mno-sse) gets
// the lanes as general-register words, and the words move as integers: a
// float would go through the x87 unit, which may change a NaN's bits.
#if defined(__SSE2__)
typedef float DIGEST_LANES __attribute__((vector_size(16)));
#else
typedef UINT32 DIGEST_LANES __attribute__((vector_size(16)));
#endif

constexpr DIGEST_V4 DIGEST_V4_ZERO = {0, 0, 0, 0};

// The helpers that take or return lanes. Under the System V convention a
// vector argument or result needs the vector registers, which a platform
// that builds its modules with -mno-sse (OVMF does) refuses, inlined or not;
// under the Microsoft convention (EFIAPI's) a 16-byte vector goes by
// reference. The helpers are always inlined, so no call is left either way,
// and without the vector unit the compiler does the lanes' work in general
// registers.
#define DIGEST_VECTOR_INLINE inline __attribute__((always_inline, ms_abi))

// Four big-endian words at any alignment.
DIGEST_VECTOR_INLINE DIGEST_V4 DigestLoadBe128(CONST UINT8 *Bytes) {
  DIGEST_V4 Words;
  __builtin_memcpy(&Words, Bytes, sizeof(Words));
  DIGEST_V8 Halves = (DIGEST_V8)Words;
  Halves = (Halves << 8) | (Halves >> 8);
  return (DIGEST_V4)__builtin_shufflevector(Halves, Halves, 1, 0, 3, 2, 5, 4, 7, 6);
}

DIGEST_VECTOR_INLINE DIGEST_V4 DigestLoad128(CONST UINT32 *Words) {
  DIGEST_V4 Value;
  __builtin_memcpy(&Value, Words, sizeof(Value));
  return Value;
}

template <UINT32 COUNT>
DIGEST_VECTOR_INLINE DIGEST_V4 DigestRotl128(DIGEST_V4 Value) {
  static_assert(COUNT > 0 && COUNT < 32, "rotation count");
  return (Value << COUNT) | (Value >> (32 - COUNT));
}

template <UINT32 COUNT>
DIGEST_VECTOR_INLINE DIGEST_V4 DigestRotr128(DIGEST_V4 Value) {
  static_assert(COUNT > 0 && COUNT < 32, "rotation count");
  return (Value >> COUNT) | (Value << (32 - COUNT));
}

// Lane selection over the eight lanes of Low (0..3) and High (4..7).
template <int L0, int L1, int L2, int L3>
DIGEST_VECTOR_INLINE DIGEST_V4 DigestLanes(DIGEST_V4 Low, DIGEST_V4 High) {
  return (DIGEST_V4)__builtin_shufflevector((DIGEST_LANES)Low, (DIGEST_LANES)High, L0, L1, L2, L3);
}

// {Low[1], Low[2], Low[3], High[0]}: the window moved on by one word.
DIGEST_VECTOR_INLINE DIGEST_V4 DigestNext1(DIGEST_V4 Low, DIGEST_V4 High) {
  return DigestLanes<1, 2, 4, 6>(Low, DigestLanes<3, 3, 4, 4>(Low, High));
}

// {Low[2], Low[3], High[0], High[1]}.
DIGEST_VECTOR_INLINE DIGEST_V4 DigestNext2(DIGEST_V4 Low, DIGEST_V4 High) { return DigestLanes<2, 3, 4, 5>(Low, High); }

// {Low[3], High[0], High[1], High[2]}.
DIGEST_VECTOR_INLINE DIGEST_V4 DigestNext3(DIGEST_V4 Low, DIGEST_V4 High) {
  return DigestLanes<0, 2, 5, 6>(DigestLanes<3, 3, 4, 4>(Low, High), High);
}

// Stores Words Count at a time for the rounds to read back as scalars. The
// empty statement tells the compiler the words are in memory and may have
// changed, so each round reads its word straight from there; left alone,
// the compiler moves every lane to a general register through the vector
// unit, which is slower than the load the round folds into its addition.
template <UINTN COUNT>
DIGEST_INLINE VOID DigestPublish(UINT32 *Words) {
  __asm__("" : "+m"(*(UINT32(*)[COUNT])Words));
}

DIGEST_VECTOR_INLINE VOID DigestStore128(UINT32 *Words, DIGEST_V4 Value) { __builtin_memcpy(Words, &Value, sizeof(Value)); }
