// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "GptImages.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <zlib.h>

namespace measure_test {

TempDir::TempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "measure-XXXXXX").string();
  // mkdtemp replaces the six X characters in Pattern itself, so the directory's name is known only
  // after this call.
  if (::mkdtemp(Pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = Pattern;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a failure instead of throwing, which in a destructor
  // would end the process.
  std::error_code Ignored;
  std::filesystem::remove_all(mPath, Ignored);
}

bool RunProgram(const std::vector<std::string> &Argv) {
  std::vector<char *> Args;
  for (const auto &A : Argv) Args.push_back(const_cast<char *>(A.c_str()));
  Args.push_back(nullptr);
  pid_t Pid = ::fork();
  if (Pid < 0) return false;
  // The child leaves by _exit, not exit, so stdio buffers copied from the parent are not flushed
  // twice; 127 makes a failed exec look like any nonzero exit to the parent.
  if (Pid == 0) {
    int Null = ::open("/dev/null", O_WRONLY);
    if (Null >= 0) {
      ::dup2(Null, 1);
      ::dup2(Null, 2);
    }
    ::execvp(Args[0], Args.data());
    ::_exit(127);
  }
  int Status = 0;
  if (::waitpid(Pid, &Status, 0) != Pid) return false;
  // A child ended by a signal has no exit code and counts as a failure.
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

void RunSgdisk(const std::string &Path, const std::vector<std::string> &SgdiskArgs) {
  std::vector<std::string> Argv = {"sgdisk"};
  Argv.insert(Argv.end(), SgdiskArgs.begin(), SgdiskArgs.end());
  Argv.push_back(Path);
  if (!RunProgram(Argv)) {
    std::string Line;
    for (const auto &A : Argv) Line += A + " ";
    throw std::runtime_error("failed: " + Line);
  }
}

void MakeGptImage(const std::string &Path, uint64_t Bytes, const std::vector<std::string> &SgdiskArgs) {
  { std::ofstream(Path, std::ios::binary | std::ios::trunc); }
  // resize_file needs an existing file, hence the stream opened and closed first; the added length
  // reads as zeros.
  std::filesystem::resize_file(Path, Bytes);
  RunSgdisk(Path, SgdiskArgs);
}

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

void WriteAt(const std::string &Path, uint64_t Offset, const std::vector<uint8_t> &Bytes) {
  // Opening for both in and out without trunc keeps the bytes around the written range, and fails
  // if the file does not exist.
  std::fstream Out(Path, std::ios::binary | std::ios::in | std::ios::out);
  Out.seekp(static_cast<std::streamoff>(Offset));
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

uint32_t Le32(const std::vector<uint8_t> &B, size_t At) {
  // The casts keep a top byte of 0x80 or more from being shifted into the sign of an int; at()
  // throws when the four bytes run past the end.
  return B.at(At) | uint32_t(B.at(At + 1)) << 8 | uint32_t(B.at(At + 2)) << 16 | uint32_t(B.at(At + 3)) << 24;
}
uint64_t Le64(const std::vector<uint8_t> &B, size_t At) { return Le32(B, At) | uint64_t(Le32(B, At + 4)) << 32; }
void PutLe32(std::vector<uint8_t> &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B.at(At + I) = static_cast<uint8_t>(V >> (8 * I));
}
void PutLe64(std::vector<uint8_t> &B, size_t At, uint64_t V) {
  for (int I = 0; I < 8; ++I) B.at(At + I) = static_cast<uint8_t>(V >> (8 * I));
}

std::vector<uint8_t> MakeLegacyMbrImage(uint64_t Bytes, uint32_t DiskSignature) {
  std::vector<uint8_t> Image(Bytes, 0);
  PutLe32(Image, 0x1B8, DiskSignature);
  uint8_t *Record = &Image[0x1BE];
  Record[0] = 0x80;   // bootable
  Record[4] = 0x83;   // Linux
  PutLe32(Image, 0x1BE + 8, 2048);
  // The count excludes the 2048 blocks before the partition: 8 MiB is 16384 blocks, leaving 14336.
  // Below 1 MiB the subtraction would wrap.
  PutLe32(Image, 0x1BE + 12, static_cast<uint32_t>(Bytes / 512 - 2048));
  Image[510] = 0x55;
  Image[511] = 0xAA;
  return Image;
}

uint32_t Crc32(const uint8_t *Data, size_t Length) {
  return static_cast<uint32_t>(::crc32(0L, Data, static_cast<uInt>(Length)));
}

void ResealPrimaryHeader(std::vector<uint8_t> &Image, uint32_t BlockSize, bool EntryArray) {
  const size_t Header = BlockSize;
  if (EntryArray) {
    const uint64_t EntryLba = Le64(Image, Header + kEntryLbaField);
    const uint64_t Bytes = uint64_t(Le32(Image, Header + kEntryCountField)) * Le32(Image, Header + kEntrySizeField);
    // A table that does not fit the image keeps its old CRC: the driver
    // refuses it before reading the array.
    if (EntryLba * BlockSize + Bytes <= Image.size() && EntryLba < Image.size()) {
      PutLe32(Image, Header + kEntryCrcField, Crc32(Image.data() + EntryLba * BlockSize, size_t(Bytes)));
    }
  }
  const uint32_t Size = Le32(Image, Header + kHeaderSizeField);
  // The header CRC is taken with its own field zero, and after the entry-array CRC is stored,
  // because it covers that field too.
  PutLe32(Image, Header + kHeaderCrcField, 0);
  PutLe32(Image, Header + kHeaderCrcField, Crc32(&Image.at(Header), Size));
}

std::vector<uint8_t> ToFourKibibyteBlocks(const std::vector<uint8_t> &Small) {
  std::vector<uint8_t> Image(Small.size(), 0);
  std::copy(Small.begin(), Small.begin() + 512, Image.begin());
  PutLe32(Image, 0x1BE + 12, static_cast<uint32_t>(Image.size() / 4096 - 1));
  std::copy(Small.begin() + 512, Small.begin() + 1024, Image.begin() + 4096);
  // The LBA is 2 for either block size, but it now means byte 8192 instead of 1024. The header's
  // other LBAs keep their 512-byte-block values.
  PutLe64(Image, 4096 + kEntryLbaField, 2);
  const size_t ArrayBytes = size_t(Le32(Small, 512 + kEntryCountField)) * Le32(Small, 512 + kEntrySizeField);
  std::copy(Small.begin() + 1024, Small.begin() + 1024 + ArrayBytes, Image.begin() + 8192);
  ResealPrimaryHeader(Image, 4096);
  return Image;
}

std::vector<uint32_t> EntriesInUse(const std::vector<uint8_t> &Image, uint32_t BlockSize) {
  const size_t Header = BlockSize;
  const uint64_t EntryLba = Le64(Image, Header + kEntryLbaField);
  const uint32_t Count = Le32(Image, Header + kEntryCountField);
  const uint32_t Size = Le32(Image, Header + kEntrySizeField);
  std::vector<uint32_t> InUse;
  for (uint32_t I = 0; I < Count; ++I) {
    const size_t At = EntryLba * BlockSize + size_t(I) * Size;
    bool Zero = true;
    for (size_t K = 0; K < 16; ++K) Zero = Zero && Image.at(At + K) == 0;
    if (!Zero) InUse.push_back(I);
  }
  return InUse;
}

std::vector<uint8_t> UefiGptData(const std::vector<uint8_t> &Image, uint32_t BlockSize) {
  const size_t Header = BlockSize;
  if (std::memcmp(&Image.at(Header), "EFI PART", 8) != 0) throw std::runtime_error("no GPT at block 1");
  const uint64_t EntryLba = Le64(Image, Header + kEntryLbaField);
  const uint32_t Size = Le32(Image, Header + kEntrySizeField);
  const std::vector<uint32_t> InUse = EntriesInUse(Image, BlockSize);
  std::vector<uint8_t> Record(Image.begin() + Header, Image.begin() + Header + 92);
  // The count goes in lowest byte first at offset 92; two 128-byte entries make a record of 92 + 8
  // + 256 = 356 bytes.
  for (int I = 0; I < 8; ++I) Record.push_back(static_cast<uint8_t>(uint64_t(InUse.size()) >> (8 * I)));
  for (uint32_t Index : InUse) {
    const size_t At = EntryLba * BlockSize + size_t(Index) * Size;
    Record.insert(Record.end(), Image.begin() + At, Image.begin() + At + Size);
  }
  return Record;
}

}  // namespace measure_test
