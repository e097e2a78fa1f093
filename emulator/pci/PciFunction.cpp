// SPDX-License-Identifier: BSD-2-Clause-Patent
// PCI I/O of an emulated PCI function: configuration reads and writes with
// the checks UEFI defines for them.
#include "Emulator/PciFunction.h"

#include <cstring>
#include <stdexcept>

#include "Protocol/DevicePath.h"

namespace emu {

// Gives an emulated PCI function a PCI I/O protocol backed by a byte array for configuration
// space. The constructor installs it on the configured handle, with a device path if asked; the
// destructor removes both. Calls enter through static functions that recover the object from the
// protocol pointer and let the platform inject a failure before anything else. Configuration reads
// and writes meet in ConfigAccess, while memory, I/O and polling calls end in EFI_UNSUPPORTED. The
// installed instance points back at this object, so the object must not move.
PciFunction::PciFunction(Platform &Platform, PciFunctionConfig Config) : mPlatform(Platform), mConfig(std::move(Config)) {
  SetIds(mConfig.VendorId, mConfig.DeviceId);
  EFI_PCI_IO_PROTOCOL &P = mInstance.Protocol;
  P.PollMem = &PciFunction::PollMem;
  P.PollIo = &PciFunction::PollIo;
  P.Mem.Read = &PciFunction::MemRead;
  P.Mem.Write = &PciFunction::MemWrite;
  P.Io.Read = &PciFunction::IoRead;
  P.Io.Write = &PciFunction::IoWrite;
  P.Pci.Read = &PciFunction::ConfigRead;
  P.Pci.Write = &PciFunction::ConfigWrite;
  mInstance.Owner = this;

  mHandle = mConfig.Handle;
  if (mConfig.InstallDevicePath) {
    // Checked before the first install, so a throw here leaves nothing on the platform.
    if (mConfig.DevicePath.size() < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      throw std::invalid_argument("PCI function without a device path");
    }
    // The installed interface is the vector's own storage: resizing or replacing
    // mConfig.DevicePath while it is installed would leave users with a dangling pointer.
    mPlatform.InstallProtocol(&mHandle, gEfiDevicePathProtocolGuid, mConfig.DevicePath.data());
    mOwnsDevicePath = true;
  }
  mPlatform.InstallProtocol(&mHandle, gEfiPciIoProtocolGuid, &mInstance.Protocol);
}

PciFunction::~PciFunction() {
  mPlatform.UninstallProtocol(mHandle, gEfiPciIoProtocolGuid);
  if (mOwnsDevicePath) mPlatform.UninstallProtocol(mHandle, gEfiDevicePathProtocolGuid);
}

// Configuration space is little-endian, with the vendor ID at offset 0 and the device ID at 2:
// vendor 0x1234 is stored as 34 12.
void PciFunction::SetIds(uint16_t VendorId, uint16_t DeviceId) {
  mConfigSpace[0] = static_cast<uint8_t>(VendorId);
  mConfigSpace[1] = static_cast<uint8_t>(VendorId >> 8);
  mConfigSpace[2] = static_cast<uint8_t>(DeviceId);
  mConfigSpace[3] = static_cast<uint8_t>(DeviceId >> 8);
}

// The cast relies on Protocol sitting at the very start of Instance, so that both share one
// address. A member placed ahead of it would break the protocol functions here.
PciFunction &PciFunction::OwnerOf(EFI_PCI_IO_PROTOCOL *This) { return *reinterpret_cast<Instance *>(This)->Owner; }

EFI_STATUS PciFunction::ConfigAccess(bool Write, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                                     VOID *Buffer) {
  if (Buffer == nullptr || Width >= EfiPciIoWidthMaximum) return EFI_INVALID_PARAMETER;
  // The low two bits of the width give the log2 of the unit size, since the plain, FIFO and fill
  // groups each run 8, 16, 32, 64 bits. FifoUint16 is 5, and 5 & 3 = 1 gives 2 bytes.
  const size_t Unit = size_t(1) << (Width & 3);
  const bool Fifo = Width >= EfiPciIoWidthFifoUint8 && Width <= EfiPciIoWidthFifoUint64;
  const bool Fill = Width >= EfiPciIoWidthFillUint8;
  if (Unit == 8) return EFI_INVALID_PARAMETER;  // configuration space has no 64-bit access
  if (Offset % Unit != 0) return EFI_UNSUPPORTED;
  // The whole range the access touches must lie in configuration space.
  const uint64_t Span = Fifo ? Unit : uint64_t(Unit) * Count;
  // Offset is compared first so that the subtraction cannot wrap. A plain 16-bit access at offset
  // 4 with Count 3 spans 6 bytes, 4 to 9; a FIFO access spans one unit whatever its Count. A Count
  // of zero is refused.
  if (Count == 0 || Offset > kConfigSpaceSize || Span > kConfigSpaceSize - Offset) return EFI_UNSUPPORTED;

  auto *Bytes = static_cast<uint8_t *>(Buffer);
  for (UINTN I = 0; I < Count; ++I) {
    // FIFO holds the configuration offset still and fill holds the host buffer still. So a FIFO
    // write leaves the last unit in place, and a fill write repeats one host unit across the
    // range.
    const size_t At = Offset + (Fifo ? 0 : I * Unit);
    uint8_t *Host = Bytes + (Fill ? 0 : I * Unit);
    if (Write) {
      // Bytes are stored as given, with no read-only registers: a write at offset 0 changes the
      // IDs that SetIds stored.
      std::memcpy(&mConfigSpace[At], Host, Unit);
    } else {
      std::memcpy(Host, &mConfigSpace[At], Unit);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciFunction::ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                          UINTN Count, VOID *Buffer) {
  PciFunction &Self = OwnerOf(This);
  EFI_STATUS Status;
  if (Self.mPlatform.ShouldFail("PciIo.Pci.Read", &Status)) return Status;
  // Injected failures are not counted, but reads that ConfigAccess then rejects are.
  Self.mConfigReads++;
  return Self.ConfigAccess(false, Width, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI PciFunction::ConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                           UINTN Count, VOID *Buffer) {
  PciFunction &Self = OwnerOf(This);
  EFI_STATUS Status;
  if (Self.mPlatform.ShouldFail("PciIo.Pci.Write", &Status)) return Status;
  return Self.ConfigAccess(true, Width, Offset, Count, Buffer);
}

// Like the five functions after it, this looks at no argument beyond This: without an injected
// failure the answer is EFI_UNSUPPORTED.
EFI_STATUS EFIAPI PciFunction::PollMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64,
                                       UINT64, UINT64, UINT64 *) {
  EFI_STATUS Status;
  if (OwnerOf(This).mPlatform.ShouldFail("PciIo.PollMem", &Status)) return Status;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PciFunction::PollIo(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64,
                                      UINT64, UINT64, UINT64 *) {
  EFI_STATUS Status;
  if (OwnerOf(This).mPlatform.ShouldFail("PciIo.PollIo", &Status)) return Status;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PciFunction::MemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN,
                                       VOID *) {
  EFI_STATUS Status;
  if (OwnerOf(This).mPlatform.ShouldFail("PciIo.Mem.Read", &Status)) return Status;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PciFunction::MemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN,
                                        VOID *) {
  EFI_STATUS Status;
  if (OwnerOf(This).mPlatform.ShouldFail("PciIo.Mem.Write", &Status)) return Status;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PciFunction::IoRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN,
                                      VOID *) {
  EFI_STATUS Status;
  if (OwnerOf(This).mPlatform.ShouldFail("PciIo.Io.Read", &Status)) return Status;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PciFunction::IoWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN,
                                       VOID *) {
  EFI_STATUS Status;
  if (OwnerOf(This).mPlatform.ShouldFail("PciIo.Io.Write", &Status)) return Status;
  return EFI_UNSUPPORTED;
}

}  // namespace emu
