// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Bytes.h"

#include <algorithm>
#include <cstdio>

namespace fwvol {

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

void ByteSpan::Need(size_t Offset, size_t Length) const {
  if (!Fits(Offset, Length)) {
    throw FwInputError("truncated structure: " + std::to_string(Length) + " bytes at " + Hex(Offset) +
                       " lie outside a region of " + Hex(mSize) + " bytes");
  }
}

ByteSpan ByteSpan::Sub(size_t Offset, size_t Length, const std::string &What) const {
  if (!Fits(Offset, Length)) {
    throw FwInputError(What + ": " + Hex(Length) + " bytes at " + Hex(Offset) + " run past the end of its " +
                       Hex(mSize) + "-byte container");
  }
  // The result is a view into the same memory, so the underlying buffer must outlive it.
  return ByteSpan(mData + Offset, Length);
}

uint8_t ByteSpan::U8(size_t Offset) const {
  Need(Offset, 1);
  return mData[Offset];
}

uint16_t ByteSpan::U16(size_t Offset) const {
  Need(Offset, 2);
  return static_cast<uint16_t>(mData[Offset] | (mData[Offset + 1] << 8));
}

uint32_t ByteSpan::U24(size_t Offset) const {
  Need(Offset, 3);
  return static_cast<uint32_t>(mData[Offset]) | (static_cast<uint32_t>(mData[Offset + 1]) << 8) |
         (static_cast<uint32_t>(mData[Offset + 2]) << 16);
}

uint32_t ByteSpan::U32(size_t Offset) const {
  // Checking all four bytes first covers the top byte, which U24 does not check. Bytes 57 3C 1F 9B
  // read as 0x9B1F3C57.
  Need(Offset, 4);
  return U24(Offset) | (static_cast<uint32_t>(mData[Offset + 3]) << 24);
}

uint64_t ByteSpan::U64(size_t Offset) const {
  Need(Offset, 8);
  return static_cast<uint64_t>(U32(Offset)) | (static_cast<uint64_t>(U32(Offset + 4)) << 32);
}

bool ByteSpan::AllBytes(uint8_t Value) const {
  // An empty span gives true for whatever Value is asked.
  return std::all_of(begin(), end(), [Value](uint8_t Byte) { return Byte == Value; });
}

void PutU16(uint8_t *Out, uint16_t Value) {
  Out[0] = static_cast<uint8_t>(Value);
  Out[1] = static_cast<uint8_t>(Value >> 8);
}

void PutU24(uint8_t *Out, uint32_t Value) {
  // Bits above the low 24 are dropped, so callers must limit the value beforehand.
  Out[0] = static_cast<uint8_t>(Value);
  Out[1] = static_cast<uint8_t>(Value >> 8);
  Out[2] = static_cast<uint8_t>(Value >> 16);
}

void PutU32(uint8_t *Out, uint32_t Value) {
  PutU16(Out, static_cast<uint16_t>(Value));
  PutU16(Out + 2, static_cast<uint16_t>(Value >> 16));
}

void PutU64(uint8_t *Out, uint64_t Value) {
  PutU32(Out, static_cast<uint32_t>(Value));
  PutU32(Out + 4, static_cast<uint32_t>(Value >> 32));
}

void AppendU16(Bytes &Out, uint16_t Value) {
  uint8_t Raw[2];
  PutU16(Raw, Value);
  Out.insert(Out.end(), Raw, Raw + 2);
}

void AppendU32(Bytes &Out, uint32_t Value) {
  uint8_t Raw[4];
  PutU32(Raw, Value);
  Out.insert(Out.end(), Raw, Raw + 4);
}

}  // namespace fwvol
