// SPDX-License-Identifier: BSD-2-Clause-Patent
// GPT header fields are outside input. A table of damaged or hostile headers
// (each with a correct header CRC unless the case says otherwise, as a
// careless or malicious tool would write them): none may make the
// measurement read outside a buffer or the device, allocate without bound,
// or leak; every well-formed table is still measured as before.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "GptTestSupport.h"
#include "measure/GptCrc32.h"
#include "measure/GptMeasure.h"

namespace measure_test {
namespace {

constexpr size_t kHeader = 512;
constexpr uint64_t kSmallDisk = 8u << 20;
constexpr uint64_t kLargeDisk = 40u << 20;

enum class Outcome { Measured, NoEntries, Refused };

struct HeaderCase {
  const char *Name;
  std::function<void(std::vector<uint8_t> &)> Damage;
  EFI_STATUS Status;
  Outcome Result;
  uint64_t DiskBytes = kSmallDisk;
  bool Reseal = true;
};

void SetEntrySize(std::vector<uint8_t> &I, uint32_t Size) { PutLe32(I, kHeader + kEntrySizeField, Size); }
void SetEntryCount(std::vector<uint8_t> &I, uint32_t Count) { PutLe32(I, kHeader + kEntryCountField, Count); }
void SetEntryLba(std::vector<uint8_t> &I, uint64_t Lba) { PutLe64(I, kHeader + kEntryLbaField, Lba); }
uint64_t LastBlock(const std::vector<uint8_t> &I) { return I.size() / 512 - 1; }
// Moves the 16 KiB entry array to Lba.
void MoveEntries(std::vector<uint8_t> &I, uint64_t Lba) {
  std::vector<uint8_t> Array(I.begin() + 1024, I.begin() + 1024 + 16384);
  std::fill(I.begin() + 1024, I.begin() + 1024 + 16384, 0);
  std::copy(Array.begin(), Array.end(), I.begin() + Lba * 512);
  SetEntryLba(I, Lba);
}

const std::vector<HeaderCase> &Cases() {
  static const std::vector<HeaderCase> Table = {
      // Entry size: at least 128 and a multiple of 8.
      {"entry size 0", [](auto &I) { SetEntrySize(I, 0); }, EFI_VOLUME_CORRUPTED, Outcome::Refused},
      {"entry size 8", [](auto &I) { SetEntrySize(I, 8); }, EFI_VOLUME_CORRUPTED, Outcome::Refused},
      {"entry size 120", [](auto &I) { SetEntrySize(I, 120); }, EFI_VOLUME_CORRUPTED, Outcome::Refused},
      {"entry size 127", [](auto &I) { SetEntrySize(I, 127); }, EFI_VOLUME_CORRUPTED, Outcome::Refused},
      {"entry size 129", [](auto &I) { SetEntrySize(I, 129); }, EFI_VOLUME_CORRUPTED, Outcome::Refused},
      {"entry size 132", [](auto &I) { SetEntrySize(I, 132); }, EFI_VOLUME_CORRUPTED, Outcome::Refused},
      {"entry size 0xFFFFFFF8", [](auto &I) { SetEntrySize(I, 0xFFFFFFF8u); }, EFI_VOLUME_CORRUPTED,
       Outcome::Refused},
      // Entry count: the product must fit 32 bits and the bound.
      {"count x size is 2^32", [](auto &I) { SetEntryCount(I, 0x02000000u); }, EFI_VOLUME_CORRUPTED,
       Outcome::Refused},
      {"count 0xFFFFFFFF", [](auto &I) { SetEntryCount(I, 0xFFFFFFFFu); }, EFI_VOLUME_CORRUPTED, Outcome::Refused},
      {"size 0x10000 x count 0x10001 wraps to 0x10000", [](auto &I) {
         SetEntrySize(I, 0x10000u);
         SetEntryCount(I, 0x10001u);
       },
       EFI_VOLUME_CORRUPTED, Outcome::Refused},
      {"24 MiB array inside a 40 MiB disk", [](auto &I) { SetEntryCount(I, 0x30000u); }, EFI_VOLUME_CORRUPTED,
       Outcome::Refused, kLargeDisk},
      {"one entry past the 16 MiB bound", [](auto &I) { SetEntryCount(I, 0x20001u); }, EFI_VOLUME_CORRUPTED,
       Outcome::Refused, kLargeDisk},
      // Entry array position: within the device, no overflow of LBA x block size.
      {"array starts past the last block", [](auto &I) { SetEntryLba(I, LastBlock(I) + 1); }, EFI_VOLUME_CORRUPTED,
       Outcome::Refused},
      {"array runs past the last block", [](auto &I) { SetEntryLba(I, LastBlock(I) - 30); }, EFI_VOLUME_CORRUPTED,
       Outcome::Refused},
      {"LBA x 512 overflows 64 bits", [](auto &I) { SetEntryLba(I, 1ULL << 55); }, EFI_VOLUME_CORRUPTED,
       Outcome::Refused},
      {"LBA all ones", [](auto &I) { SetEntryLba(I, ~0ULL); }, EFI_VOLUME_CORRUPTED, Outcome::Refused},
      // Not a GPT, or no header to read.
      {"signature EFI PARU", [](auto &I) { I[kHeader + 7] = 'U'; }, EFI_NOT_FOUND, Outcome::Refused},
      {"no 0xEE record", [](auto &I) { I[0x1C2] = 0x07; }, EFI_NOT_FOUND, Outcome::Refused},
      {"protective StartingLBA 0", [](auto &I) { PutLe32(I, 0x1C6, 0); }, EFI_NOT_FOUND, Outcome::Refused},
      {"protective StartingLBA past the disk", [](auto &I) { PutLe32(I, 0x1C6, 0xFFFFFFFFu); }, EFI_DEVICE_ERROR,
       Outcome::Refused},
      // Well-formed variants: measured exactly as the record says.
      {"256-byte entries, 64 of them", [](auto &I) {
         SetEntrySize(I, 256);
         SetEntryCount(I, 64);
       },
       EFI_SUCCESS, Outcome::Measured},
      {"16 MiB array, the bound itself", [](auto &I) { SetEntryCount(I, 0x20000u); }, EFI_SUCCESS, Outcome::Measured,
       kLargeDisk},
      {"136-byte entries, a multiple of 8", [](auto &I) {
         SetEntrySize(I, 136);
         SetEntryCount(I, 120);
       },
       EFI_SUCCESS, Outcome::Measured},
      {"array ends on the last block", [](auto &I) { MoveEntries(I, LastBlock(I) - 31); }, EFI_SUCCESS,
       Outcome::Measured},
      {"129 entries", [](auto &I) { SetEntryCount(I, 129); }, EFI_SUCCESS, Outcome::Measured},
      {"protective record in slot 3", [](auto &I) {
         std::copy(I.begin() + 0x1BE, I.begin() + 0x1CE, I.begin() + 0x1EE);
         std::fill(I.begin() + 0x1BE, I.begin() + 0x1CE, 0);
       },
       EFI_SUCCESS, Outcome::Measured},
      {"header CRC wrong", [](auto &I) { I[kHeader + kHeaderCrcField] ^= 0xFF; }, EFI_VOLUME_CORRUPTED,
       Outcome::Refused, kSmallDisk, false},
      {"no entries", [](auto &I) { SetEntryCount(I, 0); }, EFI_SUCCESS, Outcome::NoEntries},
  };
  return Table;
}

class GptHeaderValidationTest : public GptTest {
 protected:
  const std::vector<uint8_t> &Reference(uint64_t Bytes) {
    auto It = mImages.find(Bytes);
    if (It == mImages.end()) {
      It = mImages.emplace(Bytes, ReadFile(MakeImage("ref-" + std::to_string(Bytes) + ".img", kThreePartitions,
                                                     Bytes))).first;
    }
    return It->second;
  }

 private:
  std::map<uint64_t, std::vector<uint8_t>> mImages;
};

TEST_F(GptHeaderValidationTest, DamagedHeadersNeverReadOutsideABufferOrTheDisk) {
  for (const HeaderCase &Case : Cases()) {
    SCOPED_TRACE(Case.Name);
    Reboot();
    std::vector<uint8_t> Image = Reference(Case.DiskBytes);
    Case.Damage(Image);
    if (Case.Reseal) ResealPrimaryHeader(Image);
    const uint64_t DiskBytes = Image.size();
    emu::BlockDevice &Disk = AddDisk(Image, SataPath(0));

    Digest Out = Untouched();
    EXPECT_EQ(MeasureDevice(Disk.Handle(), &Out), Case.Status);
    switch (Case.Result) {
      case Outcome::Measured:
        EXPECT_EQ(Out, OracleDigest(Policy(), UefiGptData(Image)));
        EXPECT_EQ(mGptMeasureCount, 1u);
        break;
      case Outcome::NoEntries:
      case Outcome::Refused:
        EXPECT_EQ(Out, Untouched());
        EXPECT_EQ(mGptMeasureCount, 0u);
        break;
    }
    for (const emu::DiskRead &Read : Disk.Reads()) {
      EXPECT_LE(Read.Offset + Read.Length, DiskBytes) << "read at " << Read.Offset;
      EXPECT_LE(Read.Length, 16u << 20);
    }
    ExpectPoolClean();
  }
}

// The intact-table checks, on sgdisk's reference disk at 512-byte blocks and
// rewritten for 4096-byte blocks. Damage is made without fixing the CRC
// fields unless a case reseals; a header refused must size nothing, so the
// entry array is never read for it.
struct IntactCase {
  const char *Name;
  std::function<void(std::vector<uint8_t> &, uint32_t)> Damage;
  bool Reseal;
  EFI_STATUS Status;
  bool ArrayRead;  // the entry array is read before the refusal
};

const IntactCase kIntactCases[] = {
    {"a header byte flipped", [](auto &I, uint32_t B) { I[B + 56] ^= 0x01; }, false, EFI_VOLUME_CORRUPTED, false},
    {"header CRC taken over the field itself",
     [](auto &I, uint32_t B) { PutLe32(I, B + kHeaderCrcField, Crc32(&I[B], Le32(I, B + kHeaderSizeField))); },
     false, EFI_VOLUME_CORRUPTED, false},
    {"entry count doubled, header not resealed",
     [](auto &I, uint32_t B) { PutLe32(I, B + kEntryCountField, 2 * Le32(I, B + kEntryCountField)); }, false,
     EFI_VOLUME_CORRUPTED, false},
    {"HeaderSize 91", [](auto &I, uint32_t B) { PutLe32(I, B + kHeaderSizeField, 91); }, true, EFI_VOLUME_CORRUPTED,
     false},
    {"HeaderSize 0", [](auto &I, uint32_t B) { PutLe32(I, B + kHeaderSizeField, 0); }, true, EFI_VOLUME_CORRUPTED,
     false},
    {"HeaderSize one past the block", [](auto &I, uint32_t B) { PutLe32(I, B + kHeaderSizeField, B + 1); }, true,
     EFI_VOLUME_CORRUPTED, false},
    // Sized by the field alone, the CRC would run 4 GiB past the block.
    {"HeaderSize 0xFFFFFFFF", [](auto &I, uint32_t B) { PutLe32(I, B + kHeaderSizeField, 0xFFFFFFFFu); }, false,
     EFI_VOLUME_CORRUPTED, false},
    {"a byte of an unused entry flipped", [](auto &I, uint32_t B) { I[2 * B + 10 * 128 + 40] ^= 0x01; }, false,
     EFI_VOLUME_CORRUPTED, true},
    {"a byte of an entry in use flipped", [](auto &I, uint32_t B) { I[2 * B + 128 + 20] ^= 0x01; }, false,
     EFI_VOLUME_CORRUPTED, true},
    {"entry-array CRC field changed, header resealed",
     [](auto &I, uint32_t B) { I[B + kEntryCrcField] ^= 0x01; }, true, EFI_VOLUME_CORRUPTED, true},
    // Well-formed: measured as before.
    {"untouched", [](auto &, uint32_t) {}, false, EFI_SUCCESS, true},
    {"HeaderSize a whole block", [](auto &I, uint32_t B) { PutLe32(I, B + kHeaderSizeField, B); }, true, EFI_SUCCESS,
     true},
    {"bytes after HeaderSize in the header block", [](auto &I, uint32_t B) { I[B + 92] = 0x5A; I[2 * B - 1] = 0xA5; },
     false, EFI_SUCCESS, true},
};

class GptIntactTest : public GptTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(GptIntactTest, OnlyAnIntactTableIsMeasured) {
  const uint32_t BlockSize = GetParam();
  std::vector<uint8_t> Reference = ReadFile(MakeImage("ref.img"));
  if (BlockSize == 4096) Reference = ToFourKibibyteBlocks(Reference);
  for (const IntactCase &Case : kIntactCases) {
    SCOPED_TRACE(Case.Name);
    Reboot();
    std::vector<uint8_t> Image = Reference;
    Case.Damage(Image, BlockSize);
    // Reseal the header only: the array CRC stays as the damage left it.
    if (Case.Reseal) ResealPrimaryHeader(Image, BlockSize, false);
    emu::BlockDevice &Disk = AddDisk(Image, SataPath(0), false, BlockSize);
    AddDisk(Reference, SataPath(1), false, BlockSize);

    Digest Out = Untouched();
    EXPECT_EQ(MeasureDevice(Disk.Handle(), &Out), Case.Status);
    EXPECT_EQ(Disk.Reads().size(), Case.ArrayRead ? 3u : 2u);
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Out, OracleDigest(Policy(), UefiGptData(Image, BlockSize)));
    } else {
      EXPECT_EQ(Out, Untouched());
      EXPECT_EQ(mGptMeasureCount, 0u);
      // The search passes over the refused disk to the next one.
      Digest GptHash = kZeroDigest;
      EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
      EXPECT_EQ(GptHash, OracleDigest(Policy(), UefiGptData(Reference, BlockSize)));
    }
    ExpectPoolClean();
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, GptIntactTest, ::testing::Values(512u, 4096u),
                         [](const auto &Info) { return "Blocks" + std::to_string(Info.param); });

// A 3-partition disk whose backup table is that of a 4-partition copy, with
// one byte of an unused primary entry flipped and no CRC fixed: the primary
// is broken, so partition drivers use the 4-partition backup. Measuring the
// primary would hide that table; it is refused, and with no other disk the
// digest stays zero.
TEST_F(GptTest, APrimaryBrokenOverADifferentBackupIsRefused) {
  const std::string Image = MakeImage("three.img");
  const std::string Four = mDir.File("four.img");
  WriteFile(Four, ReadFile(Image));
  RunSgdisk(Four, {"-n", "4:0:+1M"});
  std::vector<uint8_t> Bytes = ReadFile(Image);
  const std::vector<uint8_t> Backup = ReadFile(Four);
  const size_t BackupArray = Bytes.size() - 33 * 512;
  std::copy(Backup.begin() + BackupArray, Backup.end(), Bytes.begin() + BackupArray);
  ASSERT_EQ(EntriesInUse(Bytes).size(), 3u);
  ASSERT_EQ(Le32(Bytes, Bytes.size() - 512 + kEntryCrcField), Crc32(&Bytes[BackupArray], 128 * 128));
  Bytes[1024 + 10 * 128 + 40] ^= 0x01;
  WriteFile(Image, Bytes);

  emu::BlockDevice &Disk = AddDisk(Image, SataPath(0));
  Digest GptHash = kZeroDigest;
  EXPECT_EQ(MeasureDevice(Disk.Handle(), &GptHash), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(MeasureTable(&GptHash), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(GptHash, kZeroDigest);
  EXPECT_FALSE(mGptMeasured);
  ExpectPoolClean();
}

// The driver's CRC32 against zlib's, over lengths around the table's byte
// steps and a real header.
TEST(GptCrc32, MatchesZlib) {
  std::vector<uint8_t> Data(4097);
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I * 131 + (I >> 3));
  for (size_t Length : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(92), size_t(511), size_t(4097)}) {
    UINT32 Crc = 0;
    EXPECT_EQ(GptCrc32(Data.data(), Length, &Crc), EFI_SUCCESS);
    EXPECT_EQ(Crc, Crc32(Data.data(), Length)) << Length << " bytes";
  }
  const uint8_t Check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  UINT32 Crc = 0;
  GptCrc32(Check, sizeof Check, &Crc);
  EXPECT_EQ(Crc, 0xCBF43926u);
}

}  // namespace
}  // namespace measure_test
