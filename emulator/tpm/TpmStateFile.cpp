// Load and atomic store of the TPM state file.
#include "Emulator/TpmStateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace emu::tpm {

namespace {

constexpr char kMagic[8] = {'C', 'V', 'T', 'P', 'M', 'N', 'V', '1'};
constexpr size_t kPrefix = sizeof(kMagic) + 4;

[[noreturn]] void Fail(const std::string &What, const std::string &Path) {
  throw std::runtime_error("TPM state file " + Path + ": " + What);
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

bool LoadStateFile(const std::string &Path, std::vector<uint8_t> *Image) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    if (::access(Path.c_str(), F_OK) != 0) return false;
    Fail("cannot be opened", Path);
  }
  std::vector<uint8_t> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (File.size() < kPrefix || std::memcmp(File.data(), kMagic, sizeof(kMagic)) != 0) {
    Fail("not a TPM state file", Path);
  }
  const uint32_t Length = File[8] | (uint32_t(File[9]) << 8) | (uint32_t(File[10]) << 16) |
                          (uint32_t(File[11]) << 24);
  if (Length == 0 || File.size() - kPrefix != Length) Fail("truncated or padded", Path);
  Image->assign(File.begin() + kPrefix, File.end());
  return true;
}

void StoreStateFile(const std::string &Path, const std::vector<uint8_t> &Image) {
  std::vector<uint8_t> File(kMagic, kMagic + sizeof(kMagic));
  const uint32_t Length = static_cast<uint32_t>(Image.size());
  for (int I = 0; I < 4; I++) File.push_back(static_cast<uint8_t>(Length >> (8 * I)));
  File.insert(File.end(), Image.begin(), Image.end());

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
