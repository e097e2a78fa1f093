// SPDX-License-Identifier: BSD-2-Clause-Patent
// Byte buffers, bounded little-endian access, and the tool's one error type.
//
// Every size and offset inside a firmware image is outside input: the parser
// reads only through ByteSpan, whose accessors refuse to pass the end of the
// region they were given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace fwvol {

using Bytes = std::vector<uint8_t>;

// A refusal with a message a person can act on; the command line prints it and
// exits non-zero without writing anything.
class FwError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An input that cannot be read or does not parse (an image, an FFS file, a
// GUID on the command line): exit 2, as every tool here reports unreadable
// input. Any other FwError is a refused operation on a readable input, or a
// failed write: exit 1.
class FwInputError : public FwError {
 public:
  using FwError::FwError;
};

// "0x1A2B": how offsets and sizes appear in messages and listings.
std::string Hex(uint64_t Value);

// Rounds Value up to a multiple of Alignment (a power of two).
constexpr size_t AlignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

class ByteSpan {
 public:
  ByteSpan() = default;
  ByteSpan(const uint8_t *Data, size_t Size) : mData(Data), mSize(Size) {}
  explicit ByteSpan(const Bytes &Buffer) : mData(Buffer.data()), mSize(Buffer.size()) {}

  const uint8_t *data() const { return mData; }
  size_t size() const { return mSize; }
  const uint8_t *begin() const { return mData; }
  const uint8_t *end() const { return mData + mSize; }

  // True when [Offset, Offset + Length) lies inside the span (no overflow).
  bool Fits(size_t Offset, size_t Length) const { return Offset <= mSize && Length <= mSize - Offset; }

  // The sub-range [Offset, Offset + Length); What names it in the refusal.
  ByteSpan Sub(size_t Offset, size_t Length, const std::string &What) const;

  uint8_t U8(size_t Offset) const;
  uint16_t U16(size_t Offset) const;
  uint32_t U24(size_t Offset) const;
  uint32_t U32(size_t Offset) const;
  uint64_t U64(size_t Offset) const;

  // True when every byte of the span equals Value.
  bool AllBytes(uint8_t Value) const;
  Bytes ToBytes() const { return Bytes(mData, mData + mSize); }

 private:
  void Need(size_t Offset, size_t Length) const;
  const uint8_t *mData = nullptr;
  size_t mSize = 0;
};

void PutU16(uint8_t *Out, uint16_t Value);
void PutU24(uint8_t *Out, uint32_t Value);
void PutU32(uint8_t *Out, uint32_t Value);
void PutU64(uint8_t *Out, uint64_t Value);

// Appends Value little-endian to Out.
void AppendU16(Bytes &Out, uint16_t Value);
void AppendU32(Bytes &Out, uint32_t Value);

}  // namespace fwvol
