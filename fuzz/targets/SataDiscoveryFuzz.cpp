// SPDX-License-Identifier: BSD-2-Clause-Patent
// SATA (and other Disk Info) discovery over arbitrary IDENTIFY data and
// device paths: up to eight Disk Info handles, each with an interface GUID,
// IDE channel and device, a device path from the input (optionally with a
// PCI I/O handle on its PCI prefix, with input-chosen IDs), and IDENTIFY
// data of any length and contents, or a failing Identify. OtherDiskDiscovery
// walks them. Checked: no memory error, Dravik keeps only the table it
// publishes, whose entry count stays within its slots and whose texts are
// terminated.
#include <cstring>

#include "Emulator/DevicePathBuilder.h"
#include "Emulator/DiskInfoDevice.h"
#include "Emulator/PciFunction.h"
#include "FuzzSupport.h"
#include "HddInfoTables.h"
#include "sata/OtherDiskDiscovery.h"

namespace {

const EFI_GUID *const kInterfaces[] = {&gEfiDiskInfoAhciInterfaceGuid, &gEfiDiskInfoIdeInterfaceGuid,
                                       &gEfiDiskInfoNvmeInterfaceGuid, &gEfiDiskInfoUsbInterfaceGuid,
                                       &gEfiDiskInfoScsiInterfaceGuid, &gEfiDiskInfoUfsInterfaceGuid};

// The first Nodes whole nodes of Path (fewer where it ends or a node is
// malformed), then an end node.
std::vector<uint8_t> PrefixOf(const std::vector<uint8_t> &Path, size_t Nodes) {
  size_t At = 0;
  for (size_t N = 0; N < Nodes && At + 4 <= Path.size(); ++N) {
    const size_t Length = Path[At + 2] | (Path[At + 3] << 8);
    if (Path[At] == 0x7F || Length < 4 || At + Length > Path.size()) break;
    At += Length;
  }
  std::vector<uint8_t> Prefix(Path.begin(), Path.begin() + At);
  Prefix.insert(Prefix.end(), {0x7F, 0xFF, 4, 0});
  return Prefix;
}

std::vector<uint8_t> DiskSeed(uint8_t Port, const std::vector<uint8_t> &Identify) {
  fuzz::FuzzWriter W;
  W.U8(1);  // one disk
  W.U8(0).U8(0).U32(0).U32(0);  // AHCI, channel, device
  // Path: PciRoot(0)/Pci(0x17, 0)/Sata(Port, 0xFFFF, 0)
  W.U8(3).U8(0).U8(0).U8(1).U8(1).U8(4).U16(Port).U16(0xFFFF).U16(0);
  W.U8(0);                          // the path installed
  W.U8(1).U16(0x8086).U16(0xA202).U8(1);  // PCI I/O on PciRoot(0)/Pci(0x17, 0)
  W.U8(0).Chunk(Identify);
  return W.Data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  emu::AtaIdentifyData Identify;
  Identify.Serial("  S3Z8NB0K123456").Firmware("RVT04B6Q").Model("Samsung SSD 860 EVO 1TB").Sectors(1953525168, true)
      .RotationRate(1).FormFactor(3);
  std::vector<uint8_t> Bytes(Identify.Bytes().begin(), Identify.Bytes().end());
  std::vector<uint8_t> Short(Bytes.begin(), Bytes.begin() + 100);
  fuzz::WriteSeedsIfAsked({
      {"ahci-disk", DiskSeed(2, Bytes)},
      {"short-identify", DiskSeed(0, Short)},
      {"second-controller-port", DiskSeed(5, Bytes)},
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  emu::Platform P;
  fuzz::ResetDravikState();
  fuzz::StartImage(P, "Dravik");

  std::vector<std::unique_ptr<emu::DiskInfoDevice>> Disks;
  std::vector<std::unique_ptr<emu::PciFunction>> Functions;
  const size_t Count = In.UpTo(8);
  for (size_t N = 0; N < Count; ++N) {
    emu::DiskInfoConfig Config;
    Config.Interface = *kInterfaces[In.Choice(6)];
    Config.IdeChannel = In.U32();
    Config.IdeDevice = In.U32();
    Config.DevicePath = fuzz::DevicePathFrom(In, 6);
    Config.InstallDevicePath = In.U8() != 0xFF;
    if (In.Bool()) {
      // A PCI function on the first one to three nodes of the path.
      emu::PciFunctionConfig Pci;
      Pci.VendorId = In.U16();
      Pci.DeviceId = In.U16();
      std::vector<uint8_t> Prefix = PrefixOf(Config.DevicePath, 1 + In.UpTo(2));
      Pci.DevicePath = Prefix;
      Functions.push_back(std::make_unique<emu::PciFunction>(P, std::move(Pci)));
    }
    const uint8_t Mode = In.U8();
    Config.IdentifyStatus = Mode == 0xFF ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    Config.IdentifyData = In.Chunk();
    Disks.push_back(std::make_unique<emu::DiskInfoDevice>(P, std::move(Config)));
  }

  P.RunAs("Dravik", [&] { OtherDiskDiscovery(); });
  std::set<const void *> Kept;
  if (const DiskTable *Table = mSasHddInfoProtocol.OtherDiskTable) {
    Kept.insert(Table);
    FUZZ_CHECK(Table->EntryNumber >= 1 && Table->EntryNumber <= DISK_TABLE_ENTRIES, "table claims %u entries",
               Table->EntryNumber);
    for (UINT32 E = 0; E < Table->EntryNumber; ++E) {
      const DiskEntry &Entry = Table->Entries[E];
      FUZZ_CHECK(std::memchr(Entry.ModelName, 0, sizeof Entry.ModelName) != nullptr, "model unterminated");
      FUZZ_CHECK(std::memchr(Entry.SerialNumber, 0, sizeof Entry.SerialNumber) != nullptr, "serial unterminated");
      FUZZ_CHECK(std::memchr(Entry.FirmwareVersion, 0, sizeof Entry.FirmwareVersion) != nullptr,
                 "firmware unterminated");
    }
  }
  fuzz::CheckPool(P, "Dravik", Kept);
  fuzz::CheckNoAssert(P);
  return 0;
}
