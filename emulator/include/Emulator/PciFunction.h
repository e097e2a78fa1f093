// SPDX-License-Identifier: BSD-2-Clause-Patent
// A PCI function of the emulated server as its PCI I/O protocol shows it: a
// handle with Device Path and PCI I/O, and a 4 KiB configuration space whose
// first dword is the device and vendor ID.
//
// Only configuration access is modelled; memory and I/O BAR access answer
// EFI_UNSUPPORTED. Every protocol function calls Platform::ShouldFail first
// ("PciIo.Pci.Read", "PciIo.Pci.Write", "PciIo.Mem.Read", ...).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "Emulator/Platform.h"
#include "Protocol/PciIo.h"

namespace emu {

struct PciFunctionConfig {
  uint16_t VendorId = 0x8086;
  uint16_t DeviceId = 0x0000;
  // The complete device path, end node included, e.g.
  // PciRoot(0x0)/Pci(0x11,0x5). Installed only if InstallDevicePath is set.
  std::vector<uint8_t> DevicePath;
  bool InstallDevicePath = true;
  // Install on this handle instead of a new one (a controller handle that
  // already carries its other protocols).
  EFI_HANDLE Handle = nullptr;
};

class PciFunction {
 public:
  static constexpr size_t kConfigSpaceSize = 4096;

  PciFunction(Platform &Platform, PciFunctionConfig Config);
  ~PciFunction();
  PciFunction(const PciFunction &) = delete;
  PciFunction &operator=(const PciFunction &) = delete;

  EFI_HANDLE Handle() const { return mHandle; }
  EFI_PCI_IO_PROTOCOL *PciIo() { return &mInstance.Protocol; }
  const std::vector<uint8_t> &DevicePath() const { return mConfig.DevicePath; }
  // Configuration space; a test may change any byte (reads see the change).
  std::array<uint8_t, kConfigSpaceSize> &ConfigSpace() { return mConfigSpace; }
  void SetIds(uint16_t VendorId, uint16_t DeviceId);
  unsigned ConfigReads() const { return mConfigReads; }

 private:
  static PciFunction &OwnerOf(EFI_PCI_IO_PROTOCOL *This);
  static EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                   UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result);
  static EFI_STATUS EFIAPI PollIo(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                  UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result);
  static EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                   UINT64 Offset, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                    UINT64 Offset, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                  UINT64 Offset, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                   UINT64 Offset, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                      UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI ConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                       UINTN Count, VOID *Buffer);
  EFI_STATUS ConfigAccess(bool Write, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer);

  struct Instance {
    EFI_PCI_IO_PROTOCOL Protocol;  // first, so This converts back to the instance
    PciFunction *Owner;
  };

  Platform &mPlatform;
  PciFunctionConfig mConfig;
  Instance mInstance{};
  std::array<uint8_t, kConfigSpaceSize> mConfigSpace{};
  EFI_HANDLE mHandle = nullptr;
  bool mOwnsDevicePath = false;
  unsigned mConfigReads = 0;
};

}  // namespace emu
