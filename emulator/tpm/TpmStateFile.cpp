// Load and atomic store of the machine state file (both versions).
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

// Converts a MachineState to file bytes and back, in one of two layouts told apart by an
// eight-byte magic. Version 1 holds a little-endian length and the NV image; version 2 holds
// tagged, length-prefixed sections. Storing builds the whole file in memory, writes it to a
// temporary and renames that over the target. Loading reads everything first, then checks it; a
// missing file returns false, while other detected problems throw through Fail.
constexpr char kMagicV1[8] = {'C', 'V', 'T', 'P', 'M', 'N', 'V', '1'};
constexpr char kMagicV2[8] = {'C', 'V', 'T', 'P', 'M', 'N', 'V', '2'};
constexpr size_t kMagicSize = sizeof(kMagicV1);
constexpr size_t kPrefix = kMagicSize + 4;
constexpr char kNvTag[4] = {'N', 'V', 'I', 'M'};
constexpr char kCmosTag[4] = {'C', 'M', 'O', 'S'};
constexpr char kVolatileTag[4] = {'V', 'O', 'L', 'A'};

[[noreturn]] void Fail(const std::string &What, const std::string &Path) {
  throw std::runtime_error("TPM state file " + Path + ": " + What);
}

uint32_t Le32(const uint8_t *Data) {
  // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would reach
  // the sign bit when shifted by 24.
  return Data[0] | (uint32_t(Data[1]) << 8) | (uint32_t(Data[2]) << 16) | (uint32_t(Data[3]) << 24);
}

void PutLe32(std::vector<uint8_t> *Out, uint32_t Value) {
  for (int I = 0; I < 4; I++) Out->push_back(static_cast<uint8_t>(Value >> (8 * I)));
}

void PutSection(std::vector<uint8_t> *Out, const char (&Tag)[4], const std::vector<uint8_t> &Data) {
  Out->insert(Out->end(), Tag, Tag + 4);
  PutLe32(Out, static_cast<uint32_t>(Data.size()));
  Out->insert(Out->end(), Data.begin(), Data.end());
}

void WriteAll(int Fd, const uint8_t *Data, size_t Length, const std::string &Path) {
  while (Length > 0) {
    ssize_t N = ::write(Fd, Data, Length);
    // An interrupted call wrote nothing, so the same range is tried again; a short write moves on
    // by N below.
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) Fail(std::string("write: ") + std::strerror(errno), Path);
    Data += N;
    Length -= static_cast<size_t>(N);
  }
}

void ParseVersion2(const std::vector<uint8_t> &File, const std::string &Path, MachineState *State) {
  bool HaveNv = false;
  size_t At = kMagicSize;
  while (At < File.size()) {
    if (File.size() - At < 8) Fail("truncated section header", Path);
    const uint8_t *Tag = &File[At];
    const uint32_t Length = Le32(&File[At + 4]);
    At += 8;
    // Compares with the bytes left instead of adding Length to At. At never passes the file's end,
    // so the subtraction cannot wrap: in a 21-byte file with one section, At is 16 here and Length
    // may be at most 5.
    if (File.size() - At < Length) Fail("truncated section", Path);
    std::vector<uint8_t> Data(File.begin() + At, File.begin() + At + Length);
    At += Length;
    // Sections may come in any order. A known tag whose extra condition fails drops through to the
    // final else and is refused.
    if (std::memcmp(Tag, kNvTag, 4) == 0 && !HaveNv && Length != 0) {
      State->NvImage = std::move(Data);
      HaveNv = true;
    } else if (std::memcmp(Tag, kCmosTag, 4) == 0 && State->Cmos.empty()) {
      State->Cmos = std::move(Data);
    } else if (std::memcmp(Tag, kVolatileTag, 4) == 0 && State->VolatileState.empty()) {
      State->VolatileState = std::move(Data);
    } else {
      Fail("unknown, repeated or empty section", Path);
    }
  }
  if (!HaveNv) Fail("no NV image", Path);
}

}  // namespace

bool LoadMachineState(const std::string &Path, MachineState *State) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    if (::access(Path.c_str(), F_OK) != 0) return false;
    Fail("cannot be opened", Path);
  }
  std::vector<uint8_t> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  *State = MachineState{};
  if (File.size() >= kMagicSize && std::memcmp(File.data(), kMagicV2, kMagicSize) == 0) {
    ParseVersion2(File, Path, State);
    return true;
  }
  if (File.size() < kPrefix || std::memcmp(File.data(), kMagicV1, kMagicSize) != 0) {
    Fail("not a TPM state file", Path);
  }
  const uint32_t Length = Le32(&File[kMagicSize]);
  // The length must match exactly: a Length of 100 needs a file of 112 bytes, 12 of them prefix.
  if (Length == 0 || File.size() - kPrefix != Length) Fail("truncated or padded", Path);
  State->NvImage.assign(File.begin() + kPrefix, File.end());
  return true;
}

void StoreMachineState(const std::string &Path, const MachineState &State) {
  std::vector<uint8_t> File;
  if (State.Cmos.empty() && State.VolatileState.empty()) {
    File.assign(kMagicV1, kMagicV1 + kMagicSize);
    PutLe32(&File, static_cast<uint32_t>(State.NvImage.size()));
    File.insert(File.end(), State.NvImage.begin(), State.NvImage.end());
  } else {
    File.assign(kMagicV2, kMagicV2 + kMagicSize);
    PutSection(&File, kNvTag, State.NvImage);
    if (!State.Cmos.empty()) PutSection(&File, kCmosTag, State.Cmos);
    if (!State.VolatileState.empty()) PutSection(&File, kVolatileTag, State.VolatileState);
  }

  // The temporary name is unique per process, so two processes storing the
  // same state file never write into each other's temporary.
  const std::string Temp = Path + ".tmp." + std::to_string(::getpid());
  // The temporary sits beside the target, as rename cannot cross file systems.
  int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Fd < 0) Fail(std::string("create ") + Temp + ": " + std::strerror(errno), Path);
  try {
    WriteAll(Fd, File.data(), File.size(), Path);
    // Flushed before the rename, so the final name is not given to data still waiting to reach the
    // disk.
    if (::fsync(Fd) != 0) Fail(std::string("fsync: ") + std::strerror(errno), Path);
  } catch (...) {
    ::close(Fd);
    ::unlink(Temp.c_str());
    throw;
  }
  ::close(Fd);
  if (::rename(Temp.c_str(), Path.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    int Err = errno;
    ::unlink(Temp.c_str());
    Fail(std::string("rename: ") + std::strerror(Err), Path);
  }
}

bool LoadStateFile(const std::string &Path, std::vector<uint8_t> *Image) {
  MachineState State;
  // Image is left untouched when the file is missing or loading throws.
  if (!LoadMachineState(Path, &State)) return false;
  *Image = std::move(State.NvImage);
  return true;
}

void StoreStateFile(const std::string &Path, const std::vector<uint8_t> &Image) {
  MachineState State;
  // Cmos and VolatileState stay empty, so this writes version 1; such sections in an earlier file
  // at Path are not carried over.
  State.NvImage = Image;
  StoreMachineState(Path, State);
}

}  // namespace emu::tpm
