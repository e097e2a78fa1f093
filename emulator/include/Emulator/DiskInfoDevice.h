// SPDX-License-Identifier: BSD-2-Clause-Patent
// A disk as the platform's Disk Info protocol presents it: a handle with
// Device Path and Disk Info, whose Interface GUID names the bus (AHCI, IDE,
// NVMe, USB, ...), WhichIde tells channel and device, and Identify returns
// the IDENTIFY data the disk answered (ATA IDENTIFY DEVICE for AHCI/IDE).
//
// Every protocol function calls Platform::ShouldFail first
// ("DiskInfo.Identify", "DiskInfo.WhichIde", "DiskInfo.Inquiry",
// "DiskInfo.SenseData").
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Emulator/Platform.h"
#include "Protocol/DiskInfo.h"

namespace emu {

// ATA IDENTIFY DEVICE data (512 bytes, 256 little-endian words) built field
// by field as ATA/ATAPI defines them.
class AtaIdentifyData {
 public:
  AtaIdentifyData() = default;
  uint16_t Word(size_t N) const { return static_cast<uint16_t>(mBytes[2 * N] | (mBytes[2 * N + 1] << 8)); }
  AtaIdentifyData &SetWord(size_t N, uint16_t Value);
  // An ATA string: characters in pairs, the first of each pair in the word's
  // high byte, blank-padded to Words x 2 characters.
  AtaIdentifyData &SetText(size_t FirstWord, size_t Words, const std::string &Text);
  AtaIdentifyData &Serial(const std::string &Text) { return SetText(10, 10, Text); }
  AtaIdentifyData &Firmware(const std::string &Text) { return SetText(23, 4, Text); }
  AtaIdentifyData &Model(const std::string &Text) { return SetText(27, 20, Text); }
  // Words 60..61 (28-bit count, capped at 0x0FFFFFFF) and, with 48-bit
  // support, words 100..103 plus the feature bits in words 83 and 86.
  AtaIdentifyData &Sectors(uint64_t Count, bool Lba48);
  AtaIdentifyData &RotationRate(uint16_t Rate) { return SetWord(217, Rate); }
  AtaIdentifyData &FormFactor(uint8_t Nominal) { return SetWord(168, Nominal & 0x0F); }
  const std::array<uint8_t, 512> &Bytes() const { return mBytes; }
  std::array<uint8_t, 512> &Bytes() { return mBytes; }

 private:
  std::array<uint8_t, 512> mBytes{};
};

struct DiskInfoConfig {
  // The disk's complete device path, end node included.
  std::vector<uint8_t> DevicePath;
  bool InstallDevicePath = true;
  EFI_GUID Interface = gEfiDiskInfoAhciInterfaceGuid;
  uint32_t IdeChannel = 0;
  uint32_t IdeDevice = 0;
  std::vector<uint8_t> IdentifyData;  // what Identify returns
  EFI_STATUS IdentifyStatus = EFI_SUCCESS;  // an error leaves the buffer untouched
  std::vector<uint8_t> InquiryData;   // empty: EFI_NOT_FOUND
  EFI_HANDLE Handle = nullptr;        // install here instead of on a new handle
};

class DiskInfoDevice {
 public:
  DiskInfoDevice(Platform &Platform, DiskInfoConfig Config);
  ~DiskInfoDevice();
  DiskInfoDevice(const DiskInfoDevice &) = delete;
  DiskInfoDevice &operator=(const DiskInfoDevice &) = delete;

  // A SATA disk with ATA IDENTIFY data.
  static DiskInfoConfig Sata(std::vector<uint8_t> DevicePath, const AtaIdentifyData &Identify);

  EFI_HANDLE Handle() const { return mHandle; }
  EFI_DISK_INFO_PROTOCOL *DiskInfo() { return &mInstance.Protocol; }
  DiskInfoConfig &Config() { return mConfig; }
  unsigned IdentifyCalls() const { return mIdentifyCalls; }
  // *IdentifyDataSize as each Identify call received it.
  const std::vector<uint32_t> &IdentifySizes() const { return mIdentifySizes; }

 private:
  struct Instance {
    EFI_DISK_INFO_PROTOCOL Protocol;  // first, so This converts back
    DiskInfoDevice *Owner;
  };
  static DiskInfoDevice &OwnerOf(EFI_DISK_INFO_PROTOCOL *This);
  static EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *InquiryData, UINT32 *InquiryDataSize);
  static EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL *This, VOID *IdentifyData, UINT32 *IdentifyDataSize);
  static EFI_STATUS EFIAPI SenseData(EFI_DISK_INFO_PROTOCOL *This, VOID *SenseData, UINT32 *SenseDataSize,
                                     UINT8 *SenseDataNumber);
  static EFI_STATUS EFIAPI WhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *IdeChannel, UINT32 *IdeDevice);

  Platform &mPlatform;
  DiskInfoConfig mConfig;
  Instance mInstance{};
  EFI_HANDLE mHandle = nullptr;
  unsigned mIdentifyCalls = 0;
  std::vector<uint32_t> mIdentifySizes;
};

}  // namespace emu
