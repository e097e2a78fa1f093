// SPDX-License-Identifier: BSD-2-Clause-Patent
// Load and atomic store of the TPM state file.
#include "Emulator/TpmStateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace emu::tpm {

namespace {

constexpr char kMagic[8] = {'C', 'V', 'T', 'P', 'M', 'N', 'V', '1'};
constexpr size_t kPrefix = sizeof(kMagic) + 4;
constexpr size_t kSectionHeader = 8;  // tag, length

[[noreturn]] void Fail(const std::string &What, const std::string &Path) {
  throw StateFileError("TPM state file " + Path + ": " + What);
}

uint32_t Le32(const std::vector<uint8_t> &B, size_t At) {
  return B[At] | (uint32_t(B[At + 1]) << 8) | (uint32_t(B[At + 2]) << 16) | (uint32_t(B[At + 3]) << 24);
}

void PutLe32(std::vector<uint8_t> &B, uint32_t V) {
  for (int I = 0; I < 4; I++) B.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

void WriteAll(int Fd, const uint8_t *Data, size_t Length, const std::string &Path) {
  while (Length > 0) {
    ssize_t N = ::write(Fd, Data, Length);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) Fail(std::string("write: ") + std::strerror(errno), Path);
    Data += N;
    Length -= static_cast<size_t>(N);
  }
}

}  // namespace

bool LoadStateFile(const std::string &Path, StateFileContents *Contents) {
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0) {
    if (errno == ENOENT) return false;
    Fail(std::strerror(errno), Path);
  }
  if (S_ISDIR(Info.st_mode)) Fail("is a directory, not a file", Path);
  std::ifstream In(Path, std::ios::binary);
  if (!In) Fail("cannot be opened", Path);
  std::vector<uint8_t> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) Fail("cannot be read", Path);
  if (File.size() < kPrefix || std::memcmp(File.data(), kMagic, sizeof(kMagic)) != 0) {
    Fail("not a TPM state file", Path);
  }
  const uint32_t Length = Le32(File, 8);
  if (Length == 0 || File.size() - kPrefix < Length) Fail("truncated", Path);
  Contents->NvImage.assign(File.begin() + kPrefix, File.begin() + kPrefix + Length);
  Contents->Sections.clear();
  size_t At = kPrefix + Length;
  while (At < File.size()) {
    if (File.size() - At < kSectionHeader) Fail("truncated section header at byte " + std::to_string(At), Path);
    std::string Tag(File.begin() + At, File.begin() + At + 4);
    const uint32_t Size = Le32(File, At + 4);
    At += kSectionHeader;
    if (File.size() - At < Size) Fail("section " + Tag + " truncated", Path);
    Contents->Sections[Tag].assign(File.begin() + At, File.begin() + At + Size);
    At += Size;
  }
  return true;
}

bool LoadStateFile(const std::string &Path, std::vector<uint8_t> *Image) {
  StateFileContents Contents;
  if (!LoadStateFile(Path, &Contents)) return false;
  *Image = std::move(Contents.NvImage);
  return true;
}

void StoreStateFile(const std::string &Path, const StateFileContents &Contents) {
  std::vector<uint8_t> File(kMagic, kMagic + sizeof(kMagic));
  PutLe32(File, static_cast<uint32_t>(Contents.NvImage.size()));
  File.insert(File.end(), Contents.NvImage.begin(), Contents.NvImage.end());
  for (const auto &[Tag, Data] : Contents.Sections) {
    if (Tag.size() != 4) Fail("section tag \"" + Tag + "\" is not 4 characters", Path);
    File.insert(File.end(), Tag.begin(), Tag.end());
    PutLe32(File, static_cast<uint32_t>(Data.size()));
    File.insert(File.end(), Data.begin(), Data.end());
  }

  // The temporary name is unique per process, so two processes storing the
  // same state file never write into each other's temporary.
  const std::string Temp = Path + ".tmp." + std::to_string(::getpid());
  int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Fd < 0) Fail(std::string("create ") + Temp + ": " + std::strerror(errno), Path);
  try {
    WriteAll(Fd, File.data(), File.size(), Path);
    if (::fsync(Fd) != 0) Fail(std::string("fsync: ") + std::strerror(errno), Path);
  } catch (...) {
    ::close(Fd);
    ::unlink(Temp.c_str());
    throw;
  }
  ::close(Fd);
  if (::rename(Temp.c_str(), Path.c_str()) != 0) {
    int Err = errno;
    ::unlink(Temp.c_str());
    Fail(std::string("rename: ") + std::strerror(Err), Path);
  }
}

}  // namespace emu::tpm
