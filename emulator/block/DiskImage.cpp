// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bytes behind an emulated disk: an image file read in place, or a byte
// vector in memory.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Emulator/BlockDevice.h"
#include "ToolFiles.h"

namespace emu {
namespace {

// Serves a disk's bytes through one interface, backed by a file descriptor or by a vector, with
// the factories at the end choosing which. Both backings pass each request through this range
// check first, so a transfer that runs past the image's size fails before a byte moves. The check
// subtracts instead of adding, so a huge offset plus length cannot wrap: offset 4090 and length 10
// in 4096 bytes fail because 10 > 6.
bool InRange(uint64_t Offset, uint64_t Length, uint64_t Size) { return Offset <= Size && Length <= Size - Offset; }

class FileImage final : public DiskImage {
 public:
  explicit FileImage(const std::string &Path) : mPath(Path) {
    // A regular file only: a FIFO or device named as a disk would block or
    // never end.
    toolfiles::OpenFile File = toolfiles::OpenRegularFile(Path, "disk image");
    // The size is taken once, so later range checks use the length the file had at opening. The
    // descriptor then belongs to this object, whose destructor closes it.
    mSize = File.Size();
    mFd = File.Release();
  }
  ~FileImage() override { ::close(mFd); }

  uint64_t Size() const override { return mSize; }

  bool Read(uint64_t Offset, size_t Length, void *Out) const override {
    if (!InRange(Offset, Length, mSize)) return false;
    auto *Bytes = static_cast<uint8_t *>(Out);
    while (Length > 0) {
      ssize_t Got = ::pread(mFd, Bytes, Length, static_cast<off_t>(Offset));
      if (Got < 0 && errno == EINTR) continue;
      // Zero means the file ended early, for example after being shortened. Out may then be partly
      // filled.
      if (Got <= 0) return false;
      Bytes += Got;
      Offset += static_cast<uint64_t>(Got);
      Length -= static_cast<size_t>(Got);
    }
    return true;
  }

  bool Write(uint64_t Offset, size_t Length, const void *Data) override {
    if (!InRange(Offset, Length, mSize)) return false;
    const auto *Bytes = static_cast<const uint8_t *>(Data);
    while (Length > 0) {
      ssize_t Put = ::pwrite(mFd, Bytes, Length, static_cast<off_t>(Offset));
      if (Put < 0 && errno == EINTR) continue;
      // Chunks already written stay in the file when a later one fails.
      if (Put <= 0) return false;
      Bytes += Put;
      Offset += static_cast<uint64_t>(Put);
      Length -= static_cast<size_t>(Put);
    }
    return true;
  }

 private:
  std::string mPath;
  int mFd = -1;
  uint64_t mSize = 0;
};

class MemoryImage final : public DiskImage {
 public:
  explicit MemoryImage(std::vector<uint8_t> Bytes) : mBytes(std::move(Bytes)) {}

  uint64_t Size() const override { return mBytes.size(); }

  bool Read(uint64_t Offset, size_t Length, void *Out) const override {
    if (!InRange(Offset, Length, mBytes.size())) return false;
    // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
    if (Length != 0) std::memcpy(Out, mBytes.data() + Offset, Length);
    return true;
  }

  bool Write(uint64_t Offset, size_t Length, const void *Data) override {
    if (!InRange(Offset, Length, mBytes.size())) return false;
    if (Length != 0) std::memcpy(mBytes.data() + Offset, Data, Length);
    return true;
  }

  // This is the live storage: resizing it changes Size() and the range checks.
  std::vector<uint8_t> *Bytes() override { return &mBytes; }

 private:
  std::vector<uint8_t> mBytes;
};

}  // namespace

std::shared_ptr<DiskImage> DiskImage::OpenFile(const std::string &Path) {
  return std::make_shared<FileImage>(Path);
}

std::shared_ptr<DiskImage> DiskImage::InMemory(std::vector<uint8_t> Bytes) {
  return std::make_shared<MemoryImage>(std::move(Bytes));
}

}  // namespace emu
