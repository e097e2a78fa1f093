// SPDX-License-Identifier: BSD-2-Clause-Patent
// Block devices of the emulated server: a disk (or a RAID logical drive, or a
// partition of either) backed by an image file or by bytes in memory. Each
// device is one handle carrying Device Path, Block IO and Disk IO, as the
// platform's disk and partition drivers leave them on a real machine:
//
//   PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)                      disk
//   PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,<guid>,...)  partition
//
// A partition is a window on its disk's image with its own media record
// (LogicalPartition set, LastBlock of the window) and its own handle.
//
// Every protocol function calls Platform::ShouldFail first ("BlockIo.ReadBlocks",
// "BlockIo.WriteBlocks", "DiskIo.ReadDisk", "DiskIo.WriteDisk"), so the
// platform-wide failure switch reaches the disks too. On top of that each
// device has a read-failure switch of its own: fail its n-th read, or every
// read that touches a byte range.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Emulator/Platform.h"
#include "Protocol/BlockIo.h"
#include "Protocol/DiskIo.h"

namespace emu {

// The bytes behind a disk. A file image is read and written in place (a
// sparse 2 TB image costs nothing); a memory image is a plain byte vector a
// test may edit between reads.
class DiskImage {
 public:
  virtual ~DiskImage() = default;
  virtual uint64_t Size() const = 0;
  // false when [Offset, Offset + Length) is not inside the image or the host
  // read fails.
  virtual bool Read(uint64_t Offset, size_t Length, void *Out) const = 0;
  virtual bool Write(uint64_t Offset, size_t Length, const void *Data) = 0;

  // Opens an image file for reading (writes to it fail); a file that is not
  // regular is refused. Throws std::runtime_error (toolfiles::FileError)
  // naming the file when it cannot be opened.
  static std::shared_ptr<DiskImage> OpenFile(const std::string &Path);
  static std::shared_ptr<DiskImage> InMemory(std::vector<uint8_t> Bytes);
  // The vector behind an InMemory image, for tests that edit it; nullptr for
  // a file image.
  virtual std::vector<uint8_t> *Bytes() { return nullptr; }
};

struct BlockDeviceConfig {
  std::shared_ptr<DiskImage> Image;
  // The complete device path, end node included.
  std::vector<uint8_t> DevicePath;
  uint32_t BlockSize = 512;
  uint32_t MediaId = 1;
  bool RemovableMedia = false;
  bool ReadOnly = false;
  uint32_t IoAlign = 0;
  // Byte window of the image this device shows; Length 0 means "to the end".
  // A partition's window starts at its first block.
  uint64_t WindowOffset = 0;
  uint64_t WindowLength = 0;
  bool LogicalPartition = false;
  // Install on this handle instead of a new one (a handle that already carries
  // a controller model's protocols). Its Device Path is installed only if
  // InstallDevicePath is set.
  EFI_HANDLE Handle = nullptr;
  bool InstallDevicePath = true;
};

// One read as the device saw it: byte offset within the device, byte count,
// the protocol that asked, and whether it was failed.
struct DiskRead {
  uint64_t Offset;
  uint64_t Length;
  bool ViaBlockIo;
  bool Failed;
};

class BlockDevice {
 public:
  // Installs the protocols. Throws std::invalid_argument for a block size of
  // 0, a window outside the image, or an image smaller than one block.
  BlockDevice(Platform &Platform, BlockDeviceConfig Config);
  // Removes the protocols (and the partitions' handles first).
  ~BlockDevice();
  BlockDevice(const BlockDevice &) = delete;
  BlockDevice &operator=(const BlockDevice &) = delete;

  // A whole disk on Path, from an image file.
  static std::unique_ptr<BlockDevice> FromFile(Platform &Platform, const std::string &ImagePath,
                                               std::vector<uint8_t> DevicePath, uint32_t BlockSize = 512);

  EFI_HANDLE Handle() const { return mHandle; }
  const std::vector<uint8_t> &DevicePath() const { return mConfig.DevicePath; }
  // The media record the driver reads; a test may change it (MediaId,
  // MediaPresent, BlockSize, ...). Reads honour the changed values.
  EFI_BLOCK_IO_MEDIA &Media() { return mMedia; }
  EFI_BLOCK_IO_PROTOCOL *BlockIo() { return &mBlockIo.Protocol; }
  EFI_DISK_IO_PROTOCOL *DiskIo() { return &mDiskIo.Protocol; }
  DiskImage &Image() { return *mConfig.Image; }
  uint64_t SizeInBytes() const { return mWindowLength; }

  // --- read-failure switch -------------------------------------------------
  // Fails the N-th read of this device from now on (1 = the next one), by
  // either protocol, with Status. Several may be armed.
  void FailRead(unsigned N, EFI_STATUS Status = EFI_DEVICE_ERROR);
  // Fails every read that touches [Offset, Offset + Length) of this device.
  void FailReadsIn(uint64_t Offset, uint64_t Length, EFI_STATUS Status = EFI_DEVICE_ERROR);
  void ClearReadFailures();
  const std::vector<DiskRead> &Reads() const { return mReads; }

  // --- partitions ------------------------------------------------------------
  // Scans the image as the platform's partition driver does and gives each
  // partition a child handle with an HD() node: the entries in use of a
  // primary GPT whose header and entry array check out (signature, sizes,
  // CRCs), otherwise the four primary MBR records with a type other than 0
  // and 0xEE. Returns the children made; none for an unpartitioned image.
  std::vector<BlockDevice *> AddPartitions();
  // One partition child by hand: blocks [StartLba, StartLba + Blocks) with
  // the given HD() node (a complete node, as DevicePathBuilder().HardDrive()
  // makes it), appended to this device's path. Throws std::invalid_argument
  // for blocks outside this device.
  BlockDevice &AddPartition(uint64_t StartLba, uint64_t Blocks, const std::vector<uint8_t> &HardDriveNode);
  const std::vector<std::unique_ptr<BlockDevice>> &Partitions() const { return mPartitions; }

 private:
  template <typename T> struct Instance {
    T Protocol;
    BlockDevice *Owner;
  };
  static BlockDevice &OwnerOf(EFI_BLOCK_IO_PROTOCOL *This);
  static BlockDevice &OwnerOf(EFI_DISK_IO_PROTOCOL *This);

  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                      VOID *Buffer);
  static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                       VOID *Buffer);
  static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This);
  static EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                    VOID *Buffer);
  static EFI_STATUS EFIAPI WriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                     VOID *Buffer);

  // The checks both protocols share, then the copy. Offset is within the window.
  EFI_STATUS Transfer(bool Write, bool ViaBlockIo, UINT32 MediaId, uint64_t Offset, uint64_t Length, void *Buffer);
  bool ArmedFailure(uint64_t Offset, uint64_t Length, EFI_STATUS *Status);

  struct RangeFailure {
    uint64_t Offset;
    uint64_t Length;
    EFI_STATUS Status;
  };
  struct CountFailure {
    uint64_t ReadNumber;  // absolute, against mReadCount
    EFI_STATUS Status;
  };

  Platform &mPlatform;
  BlockDeviceConfig mConfig;
  uint64_t mWindowLength = 0;
  EFI_BLOCK_IO_MEDIA mMedia{};
  Instance<EFI_BLOCK_IO_PROTOCOL> mBlockIo{};
  Instance<EFI_DISK_IO_PROTOCOL> mDiskIo{};
  EFI_HANDLE mHandle = nullptr;
  bool mOwnsDevicePath = false;
  uint64_t mReadCount = 0;
  std::vector<CountFailure> mCountFailures;
  std::vector<RangeFailure> mRangeFailures;
  std::vector<DiskRead> mReads;
  std::vector<std::unique_ptr<BlockDevice>> mPartitions;
};

}  // namespace emu
