// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the GPT measurement tests share: disks on the device paths a server
// gives them, the calls into the driver, and the reference images.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Emulator/BlockDevice.h"
#include "Emulator/DevicePathBuilder.h"
#include "GptImages.h"
#include "MeasureFixture.h"

namespace measure_test {

// PciRoot(0x0)/Pci(0x1F,0x2)/Sata(port,0xFFFF,0x0): the chipset AHCI controller.
std::vector<uint8_t> SataPath(uint16_t Port);
// PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)/Scsi(pun,0x0): a disk behind a SAS HBA.
std::vector<uint8_t> ScsiPath(uint16_t Pun);
// PciRoot(0x0)/Pci(0x14,0x0)/USB(port,interface), or behind a hub on port 3.
std::vector<uint8_t> UsbPath(uint8_t Port, uint8_t Interface, bool BehindHub = false);

// sgdisk arguments of the reference disk: 8 MiB, three partitions.
extern const std::vector<std::string> kThreePartitions;

class GptTest : public MeasureTest {
 protected:
  // A disk from an image file or from bytes, owned by the platform (it goes
  // away with a reboot). Partitions adds its HD() children.
  emu::BlockDevice &AddDisk(const std::string &ImagePath, std::vector<uint8_t> Path, bool Partitions = true,
                            uint32_t BlockSize = 512);
  emu::BlockDevice &AddDisk(std::vector<uint8_t> Image, std::vector<uint8_t> Path, bool Partitions = false,
                            uint32_t BlockSize = 512);
  // An image made by sgdisk in the test's directory.
  std::string MakeImage(const std::string &Name, const std::vector<std::string> &Args = kThreePartitions,
                        uint64_t Bytes = 8u << 20);

  EFI_STATUS MeasureTable(Digest *Out);
  EFI_STATUS MeasureDevice(EFI_HANDLE Device, Digest *Out);

  TempDir mDir;
};

}  // namespace measure_test
