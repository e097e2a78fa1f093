// SPDX-License-Identifier: BSD-2-Clause-Patent
// Partition children of an emulated disk, as the platform's partition driver
// makes them: one handle per GPT entry in use (or per primary MBR record),
// with the disk's path plus an HD() node and a window on the disk's image.
#include <array>
#include <cstring>
#include <stdexcept>

#include "Emulator/BlockDevice.h"
#include "Emulator/DevicePathBuilder.h"
#include "Protocol/DevicePath.h"

namespace emu {
namespace {

// Reads the disk's first 512 bytes, then follows either the GPT path or the MBR path, never both.
// Each accepted entry becomes an HD() node, and AddPartition makes a child device from it, which
// the parent owns and the caller gets as a plain pointer. A table that fails a check gives an
// empty list, while a bad entry is skipped alone. Nothing looks for existing children, so a second
// scan adds them again.
constexpr uint8_t kSignatureTypeMbr = 0x01;
constexpr uint8_t kSignatureTypeGuid = 0x02;
constexpr uint8_t kMbrTypePcAt = 0x01;
constexpr uint8_t kMbrTypeGpt = 0x02;
constexpr uint8_t kOsTypeGptProtective = 0xEE;
// Entry arrays larger than this are not a partition table a platform would use.
constexpr uint64_t kMaxEntryArrayBytes = 16u << 20;

uint32_t Crc32(const uint8_t *Data, size_t Length) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t I = 0; I < Length; ++I) {
    Crc ^= Data[I];
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  return ~Crc;
}

// Building the value from single bytes works at any alignment and host byte order: 00 02 00 00
// gives 512.
uint32_t Le32(const uint8_t *P) { return P[0] | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) | (uint32_t(P[3]) << 24); }
uint64_t Le64(const uint8_t *P) { return Le32(P) | (uint64_t(Le32(P + 4)) << 32); }

std::vector<uint8_t> HardDriveNode(uint32_t Number, uint64_t Start, uint64_t Size, const uint8_t *Signature,
                                   size_t SignatureLength, uint8_t MbrType, uint8_t SignatureType) {
  std::array<uint8_t, 16> Bytes{};
  // SignatureLength must not exceed 16. A 4-byte MBR signature leaves the other 12 bytes zero.
  std::memcpy(Bytes.data(), Signature, SignatureLength);
  return DevicePathBuilder().HardDrive(Number, Start, Size, Bytes, MbrType, SignatureType).Bytes();
}

}  // namespace

BlockDevice &BlockDevice::AddPartition(uint64_t StartLba, uint64_t Blocks, const std::vector<uint8_t> &HardDriveNode) {
  const uint64_t BlockSize = mMedia.BlockSize;
  // StartLba is checked first so the subtraction cannot wrap. With LastBlock 99 and StartLba 90,
  // at most 10 blocks fit.
  if (Blocks == 0 || StartLba > mMedia.LastBlock || Blocks > mMedia.LastBlock - StartLba + 1) {
    throw std::invalid_argument("partition outside its disk");
  }
  BlockDeviceConfig Config;
  Config.Image = mConfig.Image;
  Config.DevicePath = DevicePathBuilder(mConfig.DevicePath).Append(HardDriveNode).End();
  Config.BlockSize = mMedia.BlockSize;
  Config.MediaId = mMedia.MediaId;
  Config.RemovableMedia = mMedia.RemovableMedia;
  Config.ReadOnly = mMedia.ReadOnly;
  Config.IoAlign = mMedia.IoAlign;
  // Window offsets are absolute in the image, so the parent's own offset is added: a parent at 1
  // MiB and StartLba 2048 with 512-byte blocks give 2 MiB.
  Config.WindowOffset = mConfig.WindowOffset + StartLba * BlockSize;
  Config.WindowLength = Blocks * BlockSize;
  Config.LogicalPartition = true;
  // Holding each child by pointer keeps its address fixed when the vector grows, so references
  // returned earlier stay valid.
  mPartitions.push_back(std::make_unique<BlockDevice>(mPlatform, std::move(Config)));
  return *mPartitions.back();
}

std::vector<BlockDevice *> BlockDevice::AddPartitions() {
  std::vector<BlockDevice *> Made;
  const uint32_t BlockSize = mMedia.BlockSize;
  const uint64_t Base = mConfig.WindowOffset;
  DiskImage &Disk = *mConfig.Image;
  if (BlockSize < 512) return Made;
  std::vector<uint8_t> Mbr(512);
  if (!Disk.Read(Base, Mbr.size(), Mbr.data()) || Mbr[510] != 0x55 || Mbr[511] != 0xAA) return Made;

  bool Protective = false;
  // 0x1C2 is the type byte, 4 bytes into the first record at 0x1BE. One protective record among
  // the four selects GPT.
  for (int I = 0; I < 4; ++I) Protective |= Mbr[0x1C2 + 16 * I] == kOsTypeGptProtective;

  if (Protective) {
    std::vector<uint8_t> Header(BlockSize);
    if (!Disk.Read(Base + BlockSize, BlockSize, Header.data()) || std::memcmp(Header.data(), "EFI PART", 8) != 0) {
      return Made;
    }
    const uint32_t HeaderSize = Le32(&Header[12]);
    // The fields read below end at byte 91, hence the minimum of 92. The maximum keeps the copy
    // inside the block that was read.
    if (HeaderSize < 92 || HeaderSize > BlockSize) return Made;
    std::vector<uint8_t> Check(Header.begin(), Header.begin() + HeaderSize);
    // The header's checksum is computed with its own field zeroed, so this is done on a copy and
    // the stored value stays readable in Header.
    std::memset(&Check[16], 0, 4);
    if (Crc32(Check.data(), Check.size()) != Le32(&Header[16])) return Made;
    const uint64_t EntryLba = Le64(&Header[72]);
    const uint32_t Count = Le32(&Header[80]);
    const uint32_t EntrySize = Le32(&Header[84]);
    // Widened before multiplying so the product cannot wrap in 32 bits. 128 entries of 128 bytes
    // make 16384. The limits below are applied before this size is allocated.
    const uint64_t ArrayBytes = uint64_t(Count) * EntrySize;
    if (EntrySize < 128 || EntrySize % 8 != 0 || ArrayBytes > kMaxEntryArrayBytes || EntryLba > mMedia.LastBlock ||
        ArrayBytes > (mMedia.LastBlock - EntryLba + 1) * BlockSize) {
      return Made;
    }
    std::vector<uint8_t> Entries(ArrayBytes);
    if (!Disk.Read(Base + EntryLba * BlockSize, Entries.size(), Entries.data()) ||
        Crc32(Entries.data(), Entries.size()) != Le32(&Header[88])) {
      return Made;
    }
    static const uint8_t kZeroGuid[16] = {};
    for (uint32_t I = 0; I < Count; ++I) {
      const uint8_t *Entry = &Entries[size_t(I) * EntrySize];
      if (std::memcmp(Entry, kZeroGuid, 16) == 0) continue;
      const uint64_t First = Le64(Entry + 32);
      const uint64_t Last = Le64(Entry + 40);
      if (First > Last || Last > mMedia.LastBlock) continue;
      // Last is inclusive, so 2048 to 4095 is 2048 blocks. Skipped entries still use up their
      // index: entries 0 and 2 become partitions 1 and 3.
      Made.push_back(&AddPartition(First, Last - First + 1,
                                   HardDriveNode(I + 1, First, Last - First + 1, Entry + 16, 16, kMbrTypeGpt,
                                                 kSignatureTypeGuid)));
    }
    return Made;
  }

  for (int I = 0; I < 4; ++I) {
    const uint8_t *Record = &Mbr[0x1BE + 16 * I];
    const uint64_t First = Le32(Record + 8);
    const uint64_t Blocks = Le32(Record + 12);
    // These tests also keep AddPartition from throwing, so one bad record does not end the scan.
    // Extended partitions are not searched for logical ones.
    if (Record[4] == 0 || Blocks == 0 || First == 0 || First > mMedia.LastBlock ||
        Blocks > mMedia.LastBlock - First + 1) {
      continue;
    }
    Made.push_back(&AddPartition(First, Blocks,
                                 HardDriveNode(I + 1, First, Blocks, &Mbr[0x1B8], 4, kMbrTypePcAt, kSignatureTypeMbr)));
  }
  return Made;
}

}  // namespace emu
