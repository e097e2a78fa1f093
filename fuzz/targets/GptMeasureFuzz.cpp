// The GPT measurement over arbitrary disk contents: a disk of 512- or
// 4096-byte blocks whose bytes come from the input (short inputs are padded
// with zero blocks), optionally a second disk, and a Setup variable of any
// size and contents (it picks the hash). MeasureGptTable searches the Block
// IO handles and measures the first GPT it accepts. Checked after every
// input: no pool misuse, nothing of Corvane's left allocated, no ASSERT, and
// a digest is written only with EFI_SUCCESS.
#include <cstring>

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::vector<uint8_t> Sha(64, 0);
  Sha[52] = 1;
  std::vector<uint8_t> Big = fuzz::GptImage(4096, 8, 4, 1);
  std::vector<uint8_t> Mbr = fuzz::GptImage();
  Mbr.resize(512);
  fuzz::WriteSeedsIfAsked({
      {"gpt-512-sm3", Input(0, 0, std::vector<uint8_t>(64, 0), fuzz::GptImage())},
      {"gpt-512-sha256", Input(0, 0, Sha, fuzz::GptImage(512, 40, 4, 4))},
      {"gpt-4096", Input(1, 0, Sha, Big)},
      {"gpt-empty-table", Input(0, 0, Sha, fuzz::GptImage(512, 40, 4, 0))},
      {"gpt-two-disks", Input(4, 8, Sha, fuzz::GptImage(512, 40, 4, 2))},
      {"mbr-only", Input(0, 2, Sha, Mbr)},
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
  std::vector<uint8_t> Setup = In.Chunk();
  std::vector<uint8_t> Disk = In.Rest();
  size_t Blocks = (Disk.size() + BlockSize - 1) / BlockSize + ExtraBlocks;
  if (Blocks == 0) Blocks = 1;
  Disk.resize(Blocks * BlockSize, 0);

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
    // The same bytes seen with the other block size: a second candidate.
    emu::BlockDeviceConfig Config;
    const uint32_t Other = BlockSize == 512 ? 4096 : 512;
    std::vector<uint8_t> Copy = Disk;
    Copy.resize((Copy.size() + Other - 1) / Other * Other, 0);
    Config.Image = emu::DiskImage::InMemory(std::move(Copy));
    Config.DevicePath = emu::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(1, 0xFFFF, 0).End();
    Config.BlockSize = Other;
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
  fuzz::CheckPool(P, "Corvane");
  fuzz::CheckNoAssert(P);
  return 0;
}
