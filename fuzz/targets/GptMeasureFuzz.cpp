// SPDX-License-Identifier: BSD-2-Clause-Patent
// The GPT measurement over arbitrary disk contents: a disk of 512- or
// 4096-byte blocks whose bytes come from the input (short inputs are padded
// with zero blocks), optionally a second disk, and a Setup variable of any
// size and contents (it picks the hash). Unless the input says otherwise,
// the primary table's CRCs are recomputed first, so inputs get past them to
// the checks behind. MeasureGptTable searches the Block IO handles and
// measures the first GPT it accepts. Checked after every input: no pool
// misuse, nothing of Corvane's left allocated, no ASSERT, a digest written
// only with EFI_SUCCESS, and the digest (or its absence) equal to what an
// independent reading of the disks gives: which disk is measured, the
// UEFI_GPT_DATA bytes of its table, and the hash the Setup variable picks.
#include <openssl/evp.h>

#include <cstring>
#include <optional>

#include "Emulator/BlockDevice.h"
#include "Emulator/DevicePathBuilder.h"
#include "FuzzSupport.h"
#include "Guid/Variables.h"
#include "measure/GptMeasure.h"
#include "run/RunContext.h"

namespace {

std::vector<uint8_t> Input(uint8_t Flags, uint8_t ExtraBlocks, const std::vector<uint8_t> &Setup,
                           const std::vector<uint8_t> &Disk) {
  return fuzz::FuzzWriter().U8(Flags).U8(ExtraBlocks).Chunk(Setup).Bytes(Disk).Data();
}

// What the fuzz oracle reads from a disk image, little-endian.
uint64_t Le(const std::vector<uint8_t> &B, size_t At, int Width) {
  uint64_t V = 0;
  for (int I = Width - 1; I >= 0; --I) V = V << 8 | B[At + I];
  return V;
}

// CRC32 bit by bit (reflected 0xEDB88320, initial and final XOR all ones).
uint32_t BitCrc32(const uint8_t *Data, size_t Length) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t I = 0; I < Length; ++I) {
    Crc ^= Data[I];
    for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc & 1) ? (Crc >> 1) ^ 0xEDB88320u : Crc >> 1;
  }
  return ~Crc;
}

void PutLe32(std::vector<uint8_t> &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[At + I] = static_cast<uint8_t>(V >> (8 * I));
}

constexpr uint64_t kMaxArrayBytes = 16u << 20;

// Where the primary header sits: after the first 0xEE record's StartingLBA,
// when the block is inside the disk.
std::optional<size_t> HeaderOffset(const std::vector<uint8_t> &Disk, uint32_t BlockSize) {
  for (int I = 0; I < 4; ++I) {
    if (Disk[0x1C2 + 16 * I] != 0xEE) continue;
    const uint64_t Lba = Le(Disk, 0x1C6 + 16 * I, 4);
    if (Lba == 0 || (Lba + 1) * BlockSize > Disk.size()) return std::nullopt;
    return size_t(Lba * BlockSize);
  }
  return std::nullopt;
}

// The entry array's offset and size when it lies inside the disk.
std::optional<std::pair<size_t, size_t>> EntryArray(const std::vector<uint8_t> &Disk, size_t Header,
                                                   uint32_t BlockSize) {
  const uint64_t Lba = Le(Disk, Header + 72, 8);
  const uint64_t Bytes = Le(Disk, Header + 80, 4) * Le(Disk, Header + 84, 4);
  const uint64_t Blocks = Disk.size() / BlockSize;
  if (Bytes > kMaxArrayBytes || Lba >= Blocks || Bytes > Disk.size() - Lba * BlockSize) return std::nullopt;
  return std::make_pair(size_t(Lba * BlockSize), size_t(Bytes));
}

// Recomputes the primary table's CRCs, where the fields allow it.
void Seal(std::vector<uint8_t> &Disk, uint32_t BlockSize) {
  const std::optional<size_t> Header = HeaderOffset(Disk, BlockSize);
  if (!Header) return;
  if (auto Array = EntryArray(Disk, *Header, BlockSize)) {
    PutLe32(Disk, *Header + 88, BitCrc32(Disk.data() + Array->first, Array->second));
  }
  const uint64_t HeaderSize = Le(Disk, *Header + 12, 4);
  if (HeaderSize < 92 || HeaderSize > BlockSize) return;
  PutLe32(Disk, *Header + 16, 0);
  PutLe32(Disk, *Header + 16, BitCrc32(Disk.data() + *Header, HeaderSize));
}

// One disk as the measurement must see it: passed over (nullopt), or
// accepted with the UEFI_GPT_DATA bytes of its table (count 0: no digest).
struct Accepted {
  uint64_t InUse;
  std::vector<uint8_t> Record;
};

std::optional<Accepted> ReadTable(const std::vector<uint8_t> &Disk, uint32_t BlockSize) {
  const std::optional<size_t> Header = HeaderOffset(Disk, BlockSize);
  if (!Header || std::memcmp(&Disk[*Header], "EFI PART", 8) != 0) return std::nullopt;
  const uint64_t HeaderSize = Le(Disk, *Header + 12, 4);
  if (HeaderSize < 92 || HeaderSize > BlockSize) return std::nullopt;
  std::vector<uint8_t> Block(Disk.begin() + *Header, Disk.begin() + *Header + HeaderSize);
  PutLe32(Block, 16, 0);
  if (BitCrc32(Block.data(), Block.size()) != Le(Disk, *Header + 16, 4)) return std::nullopt;
  const uint64_t EntrySize = Le(Disk, *Header + 84, 4);
  if (EntrySize < 128 || EntrySize % 8 != 0) return std::nullopt;
  const auto Array = EntryArray(Disk, *Header, BlockSize);
  if (!Array || BitCrc32(Disk.data() + Array->first, Array->second) != Le(Disk, *Header + 88, 4)) return std::nullopt;

  Accepted Out{0, std::vector<uint8_t>(Disk.begin() + *Header, Disk.begin() + *Header + 92)};
  std::vector<uint8_t> Entries;
  for (size_t At = Array->first; At < Array->first + Array->second; At += EntrySize) {
    bool Zero = true;
    for (size_t I = 0; I < 16; ++I) Zero = Zero && Disk[At + I] == 0;
    if (Zero) continue;
    Entries.insert(Entries.end(), Disk.begin() + At, Disk.begin() + At + EntrySize);
    Out.InUse++;
  }
  for (int I = 0; I < 8; ++I) Out.Record.push_back(static_cast<uint8_t>(Out.InUse >> (8 * I)));
  Out.Record.insert(Out.Record.end(), Entries.begin(), Entries.end());
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::vector<uint8_t> Sha(64, 0);
  Sha[52] = 1;
  std::vector<uint8_t> Big = fuzz::GptImage(4096, 8, 4, 1);
  std::vector<uint8_t> Mbr = fuzz::GptImage();
  Mbr.resize(512);
  std::vector<uint8_t> Sealed = fuzz::GptImage(512, 40, 4, 3);
  Seal(Sealed, 512);
  // An entry in use by the second half of its type GUID alone.
  std::vector<uint8_t> HalfGuid = fuzz::GptImage(512, 40, 4, 3);
  std::memset(&HalfGuid[2 * 512 + 128], 0, 8);
  fuzz::WriteSeedsIfAsked({
      {"gpt-512-sm3", Input(0, 0, std::vector<uint8_t>(64, 0), fuzz::GptImage())},
      {"gpt-512-sha256", Input(0, 0, Sha, fuzz::GptImage(512, 40, 4, 4))},
      {"gpt-4096", Input(1, 0, Sha, Big)},
      {"gpt-empty-table", Input(0, 0, Sha, fuzz::GptImage(512, 40, 4, 0))},
      {"gpt-two-disks", Input(4, 8, Sha, fuzz::GptImage(512, 40, 4, 2))},
      {"mbr-only", Input(0, 2, Sha, Mbr)},
      {"crcs-kept-zero", Input(8, 0, Sha, fuzz::GptImage())},
      {"crcs-kept-sealed", Input(8, 0, Sha, Sealed)},
      {"type-guid-second-half", Input(0, 0, Sha, HalfGuid)},
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  const uint8_t Flags = In.U8();
  const uint32_t BlockSize = (Flags & 1) ? 4096 : 512;
  const size_t ExtraBlocks = In.U8() % 64;
  const bool SetupPresent = (Flags & 2) == 0;
  const bool SecondDisk = (Flags & 4) != 0;
  const bool KeepCrcs = (Flags & 8) != 0;
  std::vector<uint8_t> Setup = In.Chunk();
  std::vector<uint8_t> Disk = In.Rest();
  size_t Blocks = (Disk.size() + BlockSize - 1) / BlockSize + ExtraBlocks;
  if (Blocks == 0) Blocks = 1;
  Disk.resize(Blocks * BlockSize, 0);
  // The same bytes seen with the other block size: a second candidate.
  const uint32_t OtherBlockSize = BlockSize == 512 ? 4096 : 512;
  std::vector<uint8_t> Copy = Disk;
  Copy.resize((Copy.size() + OtherBlockSize - 1) / OtherBlockSize * OtherBlockSize, 0);
  if (!KeepCrcs) {
    Seal(Disk, BlockSize);
    Seal(Copy, OtherBlockSize);
  }

  emu::Platform P;
  fuzz::ResetCorvaneState();
  fuzz::StartImage(P, "Corvane");
  if (SetupPresent) P.SetVariable(u"Setup", gSetupVariableGuid, 0x07, Setup);

  std::vector<std::unique_ptr<emu::BlockDevice>> Devices;
  {
    emu::BlockDeviceConfig Config;
    Config.Image = emu::DiskImage::InMemory(Disk);
    Config.DevicePath = emu::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).End();
    Config.BlockSize = BlockSize;
    Devices.push_back(std::make_unique<emu::BlockDevice>(P, std::move(Config)));
  }
  if (SecondDisk) {
    emu::BlockDeviceConfig Config;
    Config.Image = emu::DiskImage::InMemory(Copy);
    Config.DevicePath = emu::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(1, 0xFFFF, 0).End();
    Config.BlockSize = OtherBlockSize;
    Devices.push_back(std::make_unique<emu::BlockDevice>(P, std::move(Config)));
  }

  uint8_t Digest[32];
  std::memset(Digest, 0xCC, sizeof Digest);
  EFI_STATUS Status = EFI_SUCCESS;
  P.RunAs("Corvane", [&] {
    KeepRunSystemTable(P.SystemTable());
    Status = MeasureGptTable(Digest);
  });
  bool Written = false;
  for (uint8_t B : Digest) Written |= (B != 0xCC);
  FUZZ_CHECK(!Written || !EFI_ERROR(Status), "digest written with status %#llx", (unsigned long long)Status);

  // The oracle: the first disk in handle order whose table is intact ends
  // the search; its digest is written when it has entries in use and the
  // Setup variable can be read (at most 384 bytes): SHA-256 when byte 52
  // is 1, SM3 otherwise.
  std::optional<Accepted> Table = ReadTable(Disk, BlockSize);
  if (!Table && SecondDisk) Table = ReadTable(Copy, OtherBlockSize);
  const bool PolicyRead = SetupPresent && Setup.size() <= 384;
  const bool Expected = Table && Table->InUse > 0 && PolicyRead;
  FUZZ_CHECK(Written == Expected, "digest %s, the disks say %s", Written ? "written" : "not written",
             Expected ? "measured" : "not measured");
  if (Expected) {
    const bool Sha256 = Setup.size() > 52 && Setup[52] == 1;
    uint8_t Want[32];
    unsigned Length = 0;
    FUZZ_CHECK(EVP_Digest(Table->Record.data(), Table->Record.size(), Want, &Length,
                          Sha256 ? EVP_sha256() : EVP_sm3(), nullptr) == 1 && Length == 32, "oracle hash failed");
    FUZZ_CHECK(std::memcmp(Digest, Want, 32) == 0, "digest differs from the %s of the %zu measured bytes",
               Sha256 ? "SHA-256" : "SM3", Table->Record.size());
  }
  fuzz::CheckPool(P, "Corvane");
  fuzz::CheckNoAssert(P);
  return 0;
}
