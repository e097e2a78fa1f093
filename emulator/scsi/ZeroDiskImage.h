// SPDX-License-Identifier: BSD-2-Clause-Patent
// The medium behind an emulated RAID logical drive's Block IO: reads answer
// zeros and writes are taken and dropped, so a volume of any size costs no
// memory. The disk discovery only needs the Block IO to exist.
#pragma once
#include <cstring>

#include "Emulator/BlockDevice.h"

namespace emu {

class ZeroDiskImage : public DiskImage {
 public:
  explicit ZeroDiskImage(uint64_t Size) : mSize(Size) {}
  uint64_t Size() const override { return mSize; }
  bool Read(uint64_t Offset, size_t Length, void *Out) const override {
    if (Offset > mSize || Length > mSize - Offset) return false;
    std::memset(Out, 0, Length);
    return true;
  }
  bool Write(uint64_t Offset, size_t Length, const void *) override {
    return Offset <= mSize && Length <= mSize - Offset;
  }

 private:
  uint64_t mSize;
};

}  // namespace emu
