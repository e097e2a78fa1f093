// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared pieces of the disk-discovery tests: the paths of the emulated
// server's storage, a disk target with defaults, and what Dravik published.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Emulator/DcmdController.h"
#include "Emulator/DevicePathBuilder.h"
#include "Emulator/DiskInfoDevice.h"
#include "Emulator/OemPlatform.h"
#include "Emulator/PciFunction.h"
#include "Emulator/Platform.h"
#include "Emulator/ScsiAdapter.h"
#include "HddInfoProtocol.h"
#include "Library/ByteStream.h"
#include "Library/DebugLib.h"

namespace disktest {

inline std::vector<uint8_t> PciPath(uint8_t Device, uint8_t Function = 0) {
  return emu::DevicePathBuilder().PciRoot(0).Pci(Device, Function).End();
}

// A SAS/SCSI adapter on its own PCI function.
inline emu::ScsiAdapterConfig Adapter(uint8_t PciDevice, uint16_t Vendor = 0x1000,
                                      uint32_t Attributes = EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL) {
  emu::ScsiAdapterConfig Config;
  Config.DevicePath = PciPath(PciDevice);
  Config.PciVendorId = Vendor;
  Config.Attributes = Attributes;
  return Config;
}

inline emu::ScsiTargetConfig Disk(uint8_t Target, const std::string &Serial, uint64_t Lun = 0) {
  emu::ScsiTargetConfig Config;
  Config.TargetId = emu::MakeTargetId(Target);
  Config.Lun = Lun;
  Config.Serial = Serial;
  return Config;
}

// A copy of a field of a packed record: a reference to it may be misaligned.
template <typename T> T Val(T Value) { return Value; }

// A text field of an entry as the bytes it holds.
template <size_t N> std::string Field(const CHAR8 (&Text)[N]) { return std::string(Text, N); }
inline std::string Padded(const std::string &Text, size_t N) { return Text + std::string(N - Text.size(), '\0'); }

// The interface of the first handle carrying the disk-information protocol.
inline HddInfoProtocol *Published(emu::Platform &P) {
  auto Handles = P.HandlesWith(gOemGetHddInfoProtocolGuid);
  return Handles.empty() ? nullptr : static_cast<HddInfoProtocol *>(P.FindProtocol(Handles[0], gOemGetHddInfoProtocolGuid));
}

inline size_t PublishCount(emu::Platform &P) { return P.HandlesWith(gOemGetHddInfoProtocolGuid).size(); }

// True when some log line has exactly Text at Level.
inline bool Logged(emu::Platform &P, UINTN Level, const std::string &Text) {
  for (const auto &Line : P.Log()) {
    if (Line.Level == Level && Line.Text == Text) return true;
  }
  return false;
}

inline size_t CountLogged(emu::Platform &P, const std::string &Text) {
  size_t N = 0;
  for (const auto &Line : P.Log()) N += Line.Text == Text;
  return N;
}

// Live pool blocks owned by Image.
inline std::vector<emu::Allocation> PoolOf(emu::Platform &P, const std::string &Image) {
  std::vector<emu::Allocation> Out;
  for (const auto &A : P.LiveAllocations()) {
    if (A.Owner == Image) Out.push_back(A);
  }
  return Out;
}

// A platform with the drivers' modules at hand; devices are owned by the test.
class DravikBoot : public ::testing::Test {
 protected:
  EFI_STATUS LoadDravik() { return P.LoadDriver(DRAVIK_MODULE, "DravikDriverEntry", "Dravik"); }
  emu::ScsiAdapter &AddAdapter(emu::ScsiAdapterConfig Config) {
    Adapters.push_back(std::make_unique<emu::ScsiAdapter>(P, std::move(Config)));
    return *Adapters.back();
  }
  emu::DiskInfoDevice &AddDiskInfo(emu::DiskInfoConfig Config) {
    Disks.push_back(std::make_unique<emu::DiskInfoDevice>(P, std::move(Config)));
    return *Disks.back();
  }
  emu::PciFunction &AddPci(std::vector<uint8_t> Path, uint16_t Vendor, uint16_t Device) {
    emu::PciFunctionConfig Config;
    Config.DevicePath = std::move(Path);
    Config.VendorId = Vendor;
    Config.DeviceId = Device;
    Functions.push_back(std::make_unique<emu::PciFunction>(P, std::move(Config)));
    return *Functions.back();
  }
  // The SCSI table Dravik published, failing the test when there is none.
  const DiskTable &ScsiTable() {
    HddInfoProtocol *Info = Published(P);
    if (Info == nullptr || Info->ScsiDiskTable == nullptr) {
      ADD_FAILURE() << "no SCSI disk table published";
      static DiskTable Empty{};
      return Empty;
    }
    return *Info->ScsiDiskTable;
  }
  const DiskTable &SataTable() {
    HddInfoProtocol *Info = Published(P);
    if (Info == nullptr || Info->OtherDiskTable == nullptr) {
      ADD_FAILURE() << "no SATA disk table published";
      static DiskTable Empty{};
      return Empty;
    }
    return *Info->OtherDiskTable;
  }
  const CONTROLLER_TABLE &Controllers() { return *Published(P)->ControllerTable; }

  emu::Platform P;
  std::vector<std::unique_ptr<emu::PciFunction>> Functions;
  std::vector<std::unique_ptr<emu::ScsiAdapter>> Adapters;
  std::vector<std::unique_ptr<emu::DiskInfoDevice>> Disks;
};

}  // namespace disktest
