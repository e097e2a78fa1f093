// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "GptTestSupport.h"

#include "measure/GptMeasure.h"

namespace measure_test {

// Supplies the GPT tests with device paths, image files and emulated disks, and forwards their
// calls to MeasureGptTable and MeasureDeviceGpt. A test writes an image into mDir, attaches it
// with AddDisk, then measures it as the Corvane image. The platform owns the disks, so a reference
// from AddDisk is dead after Reboot, while the image file stays and can be attached again.
const std::vector<std::string> kThreePartitions = {
    "-o", "-n", "1:2048:+1M", "-t", "1:ef00", "-c", "1:EFI system", "-n", "2:0:+2M", "-t", "2:8300",
    "-n", "3:0:+1M", "-t", "3:8200"};

std::vector<uint8_t> SataPath(uint16_t Port) {
  return emu::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(Port, 0xFFFF, 0).End();
}

std::vector<uint8_t> ScsiPath(uint16_t Pun) {
  return emu::DevicePathBuilder().PciRoot(0).Pci(0x3, 0).Pci(0, 0).Scsi(Pun, 0).End();
}

std::vector<uint8_t> UsbPath(uint8_t Port, uint8_t Interface, bool BehindHub) {
  emu::DevicePathBuilder Path;
  Path.PciRoot(0).Pci(0x14, 0);
  // The hub adds a USB node (3,0) ahead of the device's own, so only the last USB node holds Port
  // and Interface.
  if (BehindHub) Path.Usb(3, 0);
  return Path.Usb(Port, Interface).End();
}

// This overload adds partition children by default; the one taking bytes does not.
emu::BlockDevice &GptTest::AddDisk(const std::string &ImagePath, std::vector<uint8_t> Path, bool Partitions,
                                   uint32_t BlockSize) {
  emu::BlockDevice &Disk = P().Own(emu::BlockDevice::FromFile(P(), ImagePath, std::move(Path), BlockSize));
  if (Partitions) Disk.AddPartitions();
  return Disk;
}

emu::BlockDevice &GptTest::AddDisk(std::vector<uint8_t> Image, std::vector<uint8_t> Path, bool Partitions,
                                   uint32_t BlockSize) {
  emu::BlockDeviceConfig Config;
  Config.Image = emu::DiskImage::InMemory(std::move(Image));
  Config.DevicePath = std::move(Path);
  Config.BlockSize = BlockSize;
  emu::BlockDevice &Disk = P().Own(std::make_unique<emu::BlockDevice>(P(), std::move(Config)));
  if (Partitions) Disk.AddPartitions();
  return Disk;
}

std::string GptTest::MakeImage(const std::string &Name, const std::vector<std::string> &Args, uint64_t Bytes) {
  const std::string Path = mDir.File(Name);
  MakeGptImage(Path, Bytes, Args);
  return Path;
}

EFI_STATUS GptTest::MeasureTable(Digest *Out) {
  EFI_STATUS Status = EFI_SUCCESS;
  // The callback returns nothing, so the status comes back through the captured local.
  AsCorvane([&] { Status = MeasureGptTable(Out->data()); });
  return Status;
}

EFI_STATUS GptTest::MeasureDevice(EFI_HANDLE Device, Digest *Out) {
  EFI_STATUS Status = EFI_SUCCESS;
  AsCorvane([&] { Status = MeasureDeviceGpt(Device, Out->data()); });
  return Status;
}

}  // namespace measure_test
