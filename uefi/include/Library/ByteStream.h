// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bounded writers and readers for wire formats: big-endian for TPM commands,
// little-endian for stored and shared records. A writer or reader that would
// pass its end does nothing and stays failed, so a command or response can be
// marshalled as a plain list of fields and checked once with Ok(). A writer
// also keeps why it failed (Status()), so a field found unusable halfway
// through fails it like an overrun and the one check at the end reports it.
#pragma once
#include "Uefi/UefiBaseType.h"

class ByteWriter {
 public:
  // Not inlined: each command and record writer would otherwise repeat its stores.
  __attribute__((noinline)) ByteWriter(UINT8 *Buffer, UINTN Capacity) : mBuffer(Buffer), mCapacity(Capacity) {}

  BOOLEAN Ok() const { return mOk; }
  // EFI_SUCCESS while Ok(); else the status of the first failure
  // (EFI_BUFFER_TOO_SMALL for running out of room).
  EFI_STATUS Status() const { return mStatus; }
  UINTN Size() const { return mSize; }
  UINT8 *Data() const { return mBuffer; }

  // Fails the writer with Status; a writer failed already keeps its first status.
  ByteWriter &Fail(EFI_STATUS Status) {
    if (mOk) {
      mOk = FALSE;
      mStatus = Status;
    }
    return *this;
  }

  ByteWriter &U8(UINT8 Value) { return Put(&Value, 1); }
  ByteWriter &U16Be(UINT16 Value) {
    UINT8 B[2] = {(UINT8)(Value >> 8), (UINT8)Value};
    return Put(B, 2);
  }
  ByteWriter &U32Be(UINT32 Value) {
    UINT8 B[4] = {(UINT8)(Value >> 24), (UINT8)(Value >> 16), (UINT8)(Value >> 8), (UINT8)Value};
    return Put(B, 4);
  }
  ByteWriter &U16Le(UINT16 Value) {
    UINT8 B[2] = {(UINT8)Value, (UINT8)(Value >> 8)};
    return Put(B, 2);
  }
  ByteWriter &U32Le(UINT32 Value) {
    UINT8 B[4] = {(UINT8)Value, (UINT8)(Value >> 8), (UINT8)(Value >> 16), (UINT8)(Value >> 24)};
    return Put(B, 4);
  }
  ByteWriter &U64Le(UINT64 Value) {
    U32Le((UINT32)Value);
    return U32Le((UINT32)(Value >> 32));
  }
  ByteWriter &Bytes(CONST VOID *Data, UINTN Length) { return Put(static_cast<CONST UINT8 *>(Data), Length); }
  ByteWriter &Zeros(UINTN Length) {
    if (!Reserve(Length)) return *this;
    for (UINTN I = 0; I < Length; I++) mBuffer[mSize + I] = 0;
    mSize += Length;
    return *this;
  }
  // A big-endian u16 byte count, then the bytes (a TPM2B whose size is known).
  ByteWriter &SizedBytesU16Be(CONST VOID *Data, UINT16 Length) { return U16Be(Length).Bytes(Data, Length); }
  // Starts a big-endian u16 size field (a TPM2B's size): written as zero,
  // filled in by EndSizeU16Be. Returns its offset.
  UINTN BeginSizeU16Be() {
    UINTN At = mSize;
    U16Be(0);
    return At;
  }
  // Fills in the size field begun at SizeOffset with the number of bytes
  // written after it; fails the writer when that does not fit 16 bits.
  ByteWriter &EndSizeU16Be(UINTN SizeOffset) {
    if (!mOk) return *this;
    if (SizeOffset > mSize || mSize - SizeOffset < 2 || mSize - SizeOffset - 2 > 0xFFFF) {
      return Fail(EFI_BUFFER_TOO_SMALL);
    }
    UINTN Length = mSize - SizeOffset - 2;
    mBuffer[SizeOffset] = (UINT8)(Length >> 8);
    mBuffer[SizeOffset + 1] = (UINT8)Length;
    return *this;
  }
  // Rewrites a big-endian u32 already written at Offset (e.g. a size field).
  BOOLEAN PatchU32Be(UINTN Offset, UINT32 Value) {
    if (!mOk || Offset > mSize || mSize - Offset < 4) return FALSE;
    // Through a local pointer: stores through mBuffer could alias the writer
    // itself, so each would load mBuffer again.
    UINT8 *At = mBuffer + Offset;
    At[0] = (UINT8)(Value >> 24);
    At[1] = (UINT8)(Value >> 16);
    At[2] = (UINT8)(Value >> 8);
    At[3] = (UINT8)Value;
    return TRUE;
  }

 private:
  BOOLEAN Reserve(UINTN Length) {
    if (!mOk || Length > mCapacity - mSize) {
      Fail(EFI_BUFFER_TOO_SMALL);
      return FALSE;
    }
    return TRUE;
  }
  ByteWriter &Put(CONST UINT8 *Data, UINTN Length) {
    if (!Reserve(Length)) return *this;
    for (UINTN I = 0; I < Length; I++) mBuffer[mSize + I] = Data[I];
    mSize += Length;
    return *this;
  }

  UINT8 *mBuffer;
  UINTN mCapacity;
  UINTN mSize = 0;
  BOOLEAN mOk = TRUE;
  EFI_STATUS mStatus = EFI_SUCCESS;
};

class ByteReader {
 public:
  ByteReader(CONST UINT8 *Buffer, UINTN Length) : mBuffer(Buffer), mLength(Length) {}

  BOOLEAN Ok() const { return mOk; }
  UINTN Position() const { return mPosition; }
  UINTN Remaining() const { return mOk ? mLength - mPosition : 0; }
  // Moves to an absolute position; fails past the end.
  ByteReader &Seek(UINTN Position) {
    if (!mOk || Position > mLength) {
      mOk = FALSE;
    } else {
      mPosition = Position;
    }
    return *this;
  }

  ByteReader &U8(UINT8 *Value) { return Get(Value, 1); }
  ByteReader &U16Be(UINT16 *Value) {
    UINT8 B[2];
    if (Get(B, 2).mOk) *Value = (UINT16)((B[0] << 8) | B[1]);
    return *this;
  }
  ByteReader &U32Be(UINT32 *Value) {
    UINT8 B[4];
    if (Get(B, 4).mOk) *Value = ((UINT32)B[0] << 24) | ((UINT32)B[1] << 16) | ((UINT32)B[2] << 8) | B[3];
    return *this;
  }
  ByteReader &U16Le(UINT16 *Value) {
    UINT8 B[2];
    if (Get(B, 2).mOk) *Value = (UINT16)(B[0] | (B[1] << 8));
    return *this;
  }
  ByteReader &U32Le(UINT32 *Value) {
    UINT8 B[4];
    if (Get(B, 4).mOk) *Value = B[0] | ((UINT32)B[1] << 8) | ((UINT32)B[2] << 16) | ((UINT32)B[3] << 24);
    return *this;
  }
  ByteReader &U64Le(UINT64 *Value) {
    UINT32 Lo = 0, Hi = 0;
    U32Le(&Lo).U32Le(&Hi);
    if (mOk) *Value = ((UINT64)Hi << 32) | Lo;
    return *this;
  }
  ByteReader &Bytes(VOID *Out, UINTN Length) { return Get(static_cast<UINT8 *>(Out), Length); }
  ByteReader &Skip(UINTN Length) {
    if (!mOk || Length > mLength - mPosition) {
      mOk = FALSE;
    } else {
      mPosition += Length;
    }
    return *this;
  }

 private:
  ByteReader &Get(UINT8 *Out, UINTN Length) {
    if (!mOk || Length > mLength - mPosition) {
      mOk = FALSE;
      return *this;
    }
    for (UINTN I = 0; I < Length; I++) Out[I] = mBuffer[mPosition + I];
    mPosition += Length;
    return *this;
  }

  CONST UINT8 *mBuffer;
  UINTN mLength;
  UINTN mPosition = 0;
  BOOLEAN mOk = TRUE;
};

// Little-endian loads and stores at unaligned addresses of a record.
inline UINT16 ReadUnaligned16(CONST VOID *P) {
  CONST UINT8 *B = static_cast<CONST UINT8 *>(P);
  return (UINT16)(B[0] | (B[1] << 8));
}
inline UINT32 ReadUnaligned32(CONST VOID *P) {
  CONST UINT8 *B = static_cast<CONST UINT8 *>(P);
  return B[0] | ((UINT32)B[1] << 8) | ((UINT32)B[2] << 16) | ((UINT32)B[3] << 24);
}
inline UINT64 ReadUnaligned64(CONST VOID *P) {
  CONST UINT8 *B = static_cast<CONST UINT8 *>(P);
  return ReadUnaligned32(B) | ((UINT64)ReadUnaligned32(B + 4) << 32);
}
inline VOID WriteUnaligned16(VOID *P, UINT16 V) {
  UINT8 *B = static_cast<UINT8 *>(P);
  B[0] = (UINT8)V;
  B[1] = (UINT8)(V >> 8);
}
inline VOID WriteUnaligned32(VOID *P, UINT32 V) {
  UINT8 *B = static_cast<UINT8 *>(P);
  for (int I = 0; I < 4; I++) B[I] = (UINT8)(V >> (8 * I));
}
inline VOID WriteUnaligned64(VOID *P, UINT64 V) {
  UINT8 *B = static_cast<UINT8 *>(P);
  for (int I = 0; I < 8; I++) B[I] = (UINT8)(V >> (8 * I));
}
inline UINT16 SwapBytes16(UINT16 V) { return (UINT16)((V << 8) | (V >> 8)); }
inline UINT32 SwapBytes32(UINT32 V) {
  return (V << 24) | ((V & 0xFF00) << 8) | ((V >> 8) & 0xFF00) | (V >> 24);
}
