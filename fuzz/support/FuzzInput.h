// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bytes of one fuzz input, taken apart field by field. Every read is
// bounded: past the end a number reads as 0 and a byte string comes back
// short, so any input is a valid (if boring) scenario. FuzzWriter writes the
// same encoding, for the seed generator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t *Data, size_t Size) : mData(Data), mSize(Size) {}

  bool Empty() const { return mOffset >= mSize; }
  size_t Remaining() const { return mSize - mOffset; }

  uint8_t U8() { return mOffset < mSize ? mData[mOffset++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
  uint64_t U64() { return Le(8); }
  bool Bool() { return (U8() & 1) != 0; }
  // 0 .. Count - 1 from one byte; Count must be 1..256.
  size_t Choice(size_t Count) { return U8() % Count; }
  // 0 .. Max from one byte.
  size_t UpTo(size_t Max) { return U8() % (Max + 1); }

  // The next N bytes, fewer at the end.
  std::vector<uint8_t> Bytes(size_t N) {
    size_t Take = N < Remaining() ? N : Remaining();
    std::vector<uint8_t> Out(mData + mOffset, mData + mOffset + Take);
    mOffset += Take;
    return Out;
  }
  // A chunk: a 16-bit length, then that many bytes (fewer at the end).
  std::vector<uint8_t> Chunk() { return Bytes(U16()); }
  std::vector<uint8_t> Rest() { return Bytes(Remaining()); }

 private:
  uint64_t Le(int Width) {
    uint64_t Value = 0;
    for (int I = 0; I < Width; ++I) Value |= uint64_t(U8()) << (8 * I);
    return Value;
  }

  const uint8_t *mData;
  size_t mSize;
  size_t mOffset = 0;
};

class FuzzWriter {
 public:
  FuzzWriter &U8(uint8_t V) {
    mBytes.push_back(V);
    return *this;
  }
  FuzzWriter &U16(uint16_t V) { return Le(V, 2); }
  FuzzWriter &U32(uint32_t V) { return Le(V, 4); }
  FuzzWriter &U64(uint64_t V) { return Le(V, 8); }
  FuzzWriter &Bytes(const std::vector<uint8_t> &B) {
    mBytes.insert(mBytes.end(), B.begin(), B.end());
    return *this;
  }
  FuzzWriter &Chunk(const std::vector<uint8_t> &B) { return U16(static_cast<uint16_t>(B.size())).Bytes(B); }
  const std::vector<uint8_t> &Data() const { return mBytes; }

 private:
  FuzzWriter &Le(uint64_t V, int Width) {
    for (int I = 0; I < Width; ++I) mBytes.push_back(static_cast<uint8_t>(V >> (8 * I)));
    return *this;
  }
  std::vector<uint8_t> mBytes;
};

}  // namespace fuzz
