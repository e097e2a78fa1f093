// SPDX-License-Identifier: BSD-2-Clause-Patent
// Disk Info protocol of an emulated disk.
#include "Emulator/DiskInfoDevice.h"

#include <cstring>
#include <stdexcept>

#include "Protocol/DevicePath.h"

namespace emu {

// The protocol structure and the device path are both handed out by address from within this
// object, so neither may move while installed.
DiskInfoDevice::DiskInfoDevice(Platform &Platform, DiskInfoConfig Config) : mPlatform(Platform), mConfig(std::move(Config)) {
  mInstance.Protocol.Interface = mConfig.Interface;
  mInstance.Protocol.Inquiry = &DiskInfoDevice::Inquiry;
  mInstance.Protocol.Identify = &DiskInfoDevice::Identify;
  mInstance.Protocol.SenseData = &DiskInfoDevice::SenseData;
  mInstance.Protocol.WhichIde = &DiskInfoDevice::WhichIde;
  mInstance.Owner = this;
  mHandle = mConfig.Handle;
  if (mConfig.InstallDevicePath) {
    // Checked before the first install: a throwing constructor runs no destructor, so nothing
    // would uninstall a protocol already in place.
    if (mConfig.DevicePath.size() < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      throw std::invalid_argument("disk without a device path");
    }
    mPlatform.InstallProtocol(&mHandle, gEfiDevicePathProtocolGuid, mConfig.DevicePath.data());
  }
  // Reuses mHandle from the device path install above, so both protocols end up on one handle.
  mPlatform.InstallProtocol(&mHandle, gEfiDiskInfoProtocolGuid, &mInstance.Protocol);
}

DiskInfoDevice::~DiskInfoDevice() {
  mPlatform.UninstallProtocol(mHandle, gEfiDiskInfoProtocolGuid);
  // A device path this object did not install is left on the handle.
  if (mConfig.InstallDevicePath) mPlatform.UninstallProtocol(mHandle, gEfiDevicePathProtocolGuid);
}

// Builds only the configuration; the caller can still adjust it before constructing the device. If
// InquiryData stays empty, Inquiry answers EFI_NOT_FOUND.
DiskInfoConfig DiskInfoDevice::Sata(std::vector<uint8_t> DevicePath, const AtaIdentifyData &Identify) {
  DiskInfoConfig Config;
  Config.DevicePath = std::move(DevicePath);
  Config.Interface = gEfiDiskInfoAhciInterfaceGuid;
  Config.IdentifyData.assign(Identify.Bytes().begin(), Identify.Bytes().end());
  return Config;
}

DiskInfoDevice &DiskInfoDevice::OwnerOf(EFI_DISK_INFO_PROTOCOL *This) {
  // Valid only for the Protocol member at the start of an Instance; a copy of the protocol
  // structure made elsewhere has no Owner behind it.
  return *reinterpret_cast<Instance *>(This)->Owner;
}

EFI_STATUS EFIAPI DiskInfoDevice::Identify(EFI_DISK_INFO_PROTOCOL *This, VOID *IdentifyData, UINT32 *IdentifyDataSize) {
  DiskInfoDevice &Self = OwnerOf(This);
  EFI_STATUS Status;
  if (Self.mPlatform.ShouldFail("DiskInfo.Identify", &Status)) return Status;
  // Injected failures are not counted. A call with a NULL size is counted but records no size, so
  // mIdentifyCalls can exceed the length of mIdentifySizes.
  Self.mIdentifyCalls++;
  if (IdentifyDataSize == nullptr) return EFI_INVALID_PARAMETER;
  // Recorded before the size is overwritten below, so the list holds what the caller passed in.
  Self.mIdentifySizes.push_back(*IdentifyDataSize);
  // Only an error status overrides the answer; any other value lets the normal path run.
  if (EFI_ERROR(Self.mConfig.IdentifyStatus)) return Self.mConfig.IdentifyStatus;
  const std::vector<uint8_t> &Data = Self.mConfig.IdentifyData;
  if (Data.empty()) return EFI_NOT_FOUND;
  // Tested before the NULL buffer check so that a caller can probe: with 512 bytes of data, a size
  // of 0 and a NULL buffer yield EFI_BUFFER_TOO_SMALL and 512, and a second call with that size
  // copies.
  if (*IdentifyDataSize < Data.size()) {
    *IdentifyDataSize = static_cast<UINT32>(Data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (IdentifyData == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(IdentifyData, Data.data(), Data.size());
  *IdentifyDataSize = static_cast<UINT32>(Data.size());
  return EFI_SUCCESS;
}

// Follows the same probe-then-copy contract as Identify, but keeps no call record and has no
// configured status.
EFI_STATUS EFIAPI DiskInfoDevice::Inquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *InquiryData, UINT32 *InquiryDataSize) {
  DiskInfoDevice &Self = OwnerOf(This);
  EFI_STATUS Status;
  if (Self.mPlatform.ShouldFail("DiskInfo.Inquiry", &Status)) return Status;
  if (InquiryDataSize == nullptr) return EFI_INVALID_PARAMETER;
  const std::vector<uint8_t> &Data = Self.mConfig.InquiryData;
  if (Data.empty()) return EFI_NOT_FOUND;
  if (*InquiryDataSize < Data.size()) {
    *InquiryDataSize = static_cast<UINT32>(Data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (InquiryData == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(InquiryData, Data.data(), Data.size());
  *InquiryDataSize = static_cast<UINT32>(Data.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskInfoDevice::SenseData(EFI_DISK_INFO_PROTOCOL *This, VOID *, UINT32 *, UINT8 *) {
  EFI_STATUS Status;
  if (OwnerOf(This).mPlatform.ShouldFail("DiskInfo.SenseData", &Status)) return Status;
  // No sense data is modelled, so the output arguments are left untouched.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DiskInfoDevice::WhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *IdeChannel, UINT32 *IdeDevice) {
  DiskInfoDevice &Self = OwnerOf(This);
  EFI_STATUS Status;
  if (Self.mPlatform.ShouldFail("DiskInfo.WhichIde", &Status)) return Status;
  // Both pointers are checked before either is written, so a refused call changes nothing.
  if (IdeChannel == nullptr || IdeDevice == nullptr) return EFI_INVALID_PARAMETER;
  *IdeChannel = Self.mConfig.IdeChannel;
  *IdeDevice = Self.mConfig.IdeDevice;
  return EFI_SUCCESS;
}

}  // namespace emu
