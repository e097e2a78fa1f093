// SPDX-License-Identifier: BSD-2-Clause-Patent
// Disk images for the GPT measurement tests: GPTs made by sgdisk in a
// temporary directory, legacy MBR disks written by hand, and the UEFI_GPT_DATA
// record a measurement of an image must hash, built here from the image bytes
// alone (no driver header or code is used).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace measure_test {

// A directory that is removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &Path() const { return mPath; }
  std::string File(const std::string &Name) const { return mPath + "/" + Name; }

 private:
  std::string mPath;
};

// Runs a program with its arguments, output discarded; true when it exits 0.
bool RunProgram(const std::vector<std::string> &Argv);

// Creates (or truncates to) a sparse image file of Bytes, then runs
// `sgdisk <Args...> <path>` on it. Throws std::runtime_error if sgdisk fails.
void MakeGptImage(const std::string &Path, uint64_t Bytes, const std::vector<std::string> &SgdiskArgs);
// Runs sgdisk on an existing image (adding a partition, say).
void RunSgdisk(const std::string &Path, const std::vector<std::string> &SgdiskArgs);

std::vector<uint8_t> ReadFile(const std::string &Path);
void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes);
void WriteAt(const std::string &Path, uint64_t Offset, const std::vector<uint8_t> &Bytes);

// A disk with a classic MBR: one primary partition of type 0x83 and the 55AA
// signature, no 0xEE record anywhere.
std::vector<uint8_t> MakeLegacyMbrImage(uint64_t Bytes, uint32_t DiskSignature);

// CRC32 as GPT uses it, by zlib.
uint32_t Crc32(const uint8_t *Data, size_t Length);

uint32_t Le32(const std::vector<uint8_t> &B, size_t At);
uint64_t Le64(const std::vector<uint8_t> &B, size_t At);
void PutLe32(std::vector<uint8_t> &B, size_t At, uint32_t V);
void PutLe64(std::vector<uint8_t> &B, size_t At, uint64_t V);

// Byte offsets of the GPT header fields within the header block.
constexpr size_t kHeaderSizeField = 12;
constexpr size_t kHeaderCrcField = 16;
constexpr size_t kEntryLbaField = 72;
constexpr size_t kEntryCountField = 80;
constexpr size_t kEntrySizeField = 84;
constexpr size_t kEntryCrcField = 88;

// Recomputes the CRCs of the primary table at block 1 of a BlockSize-byte
// block image, so a test's edited table is one a careless tool could write:
// the entry-array CRC (when EntryArray and the array lies inside the image),
// then the header CRC over HeaderSize bytes.
void ResealPrimaryHeader(std::vector<uint8_t> &Image, uint32_t BlockSize = 512, bool EntryArray = true);

// A 512-byte-block GPT image (primary table at block 1, entries from block 2)
// rewritten as a 4Kn disk carries it: header in block 1, entries from block 2
// of 4096 bytes, the CRCs recomputed. The backup table is not carried over.
std::vector<uint8_t> ToFourKibibyteBlocks(const std::vector<uint8_t> &Small);

// The UEFI_GPT_DATA record of the primary GPT at block 1: the first 92 header
// bytes, the u64 count of entries in use, then those entries in table order.
std::vector<uint8_t> UefiGptData(const std::vector<uint8_t> &Image, uint32_t BlockSize = 512);
// Table indices (0-based) of the entries in use.
std::vector<uint32_t> EntriesInUse(const std::vector<uint8_t> &Image, uint32_t BlockSize = 512);

}  // namespace measure_test
