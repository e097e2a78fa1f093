// SPDX-License-Identifier: BSD-2-Clause-Patent
// Block IO and Disk IO of an emulated disk or partition, with the checks the
// UEFI specification gives both protocols and a read-failure switch per device.
#include "Emulator/BlockDevice.h"

#include <stdexcept>

#include "Protocol/DevicePath.h"

namespace emu {

BlockDevice::BlockDevice(Platform &Platform, BlockDeviceConfig Config) : mPlatform(Platform), mConfig(std::move(Config)) {
  if (!mConfig.Image) throw std::invalid_argument("block device without an image");
  if (mConfig.BlockSize == 0) throw std::invalid_argument("block size 0");
  const uint64_t ImageSize = mConfig.Image->Size();
  if (mConfig.WindowOffset > ImageSize) throw std::invalid_argument("window starts past the image");
  mWindowLength = mConfig.WindowLength != 0 ? mConfig.WindowLength : ImageSize - mConfig.WindowOffset;
  if (mWindowLength > ImageSize - mConfig.WindowOffset) throw std::invalid_argument("window ends past the image");
  if (mWindowLength < mConfig.BlockSize) throw std::invalid_argument("device smaller than one block");

  mMedia.MediaId = mConfig.MediaId;
  mMedia.RemovableMedia = mConfig.RemovableMedia;
  mMedia.MediaPresent = TRUE;
  mMedia.LogicalPartition = mConfig.LogicalPartition;
  mMedia.ReadOnly = mConfig.ReadOnly;
  mMedia.WriteCaching = FALSE;
  mMedia.BlockSize = mConfig.BlockSize;
  mMedia.IoAlign = mConfig.IoAlign;
  mMedia.LastBlock = mWindowLength / mConfig.BlockSize - 1;
  mMedia.LowestAlignedLba = 0;
  mMedia.LogicalBlocksPerPhysicalBlock = 1;
  mMedia.OptimalTransferLengthGranularity = 0;

  // Revision 3: the media record carries the three trailing fields.
  mBlockIo.Protocol.Revision = 0x0002001F;
  mBlockIo.Protocol.Media = &mMedia;
  mBlockIo.Protocol.Reset = &BlockDevice::Reset;
  mBlockIo.Protocol.ReadBlocks = &BlockDevice::ReadBlocks;
  mBlockIo.Protocol.WriteBlocks = &BlockDevice::WriteBlocks;
  mBlockIo.Protocol.FlushBlocks = &BlockDevice::FlushBlocks;
  mBlockIo.Owner = this;
  mDiskIo.Protocol.Revision = 0x00010000;
  mDiskIo.Protocol.ReadDisk = &BlockDevice::ReadDisk;
  mDiskIo.Protocol.WriteDisk = &BlockDevice::WriteDisk;
  mDiskIo.Owner = this;

  mHandle = mConfig.Handle;
  if (mConfig.InstallDevicePath) {
    if (mConfig.DevicePath.size() < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      throw std::invalid_argument("device path without an end node");
    }
    mPlatform.InstallProtocol(&mHandle, gEfiDevicePathProtocolGuid, mConfig.DevicePath.data());
    mOwnsDevicePath = true;
  }
  mPlatform.InstallProtocol(&mHandle, gEfiBlockIoProtocolGuid, &mBlockIo.Protocol);
  mPlatform.InstallProtocol(&mHandle, gEfiDiskIoProtocolGuid, &mDiskIo.Protocol);
}

BlockDevice::~BlockDevice() {
  mPartitions.clear();
  mPlatform.UninstallProtocol(mHandle, gEfiDiskIoProtocolGuid);
  mPlatform.UninstallProtocol(mHandle, gEfiBlockIoProtocolGuid);
  if (mOwnsDevicePath) mPlatform.UninstallProtocol(mHandle, gEfiDevicePathProtocolGuid);
}

std::unique_ptr<BlockDevice> BlockDevice::FromFile(Platform &Platform, const std::string &ImagePath,
                                                   std::vector<uint8_t> DevicePath, uint32_t BlockSize) {
  BlockDeviceConfig Config;
  Config.Image = DiskImage::OpenFile(ImagePath);
  Config.DevicePath = std::move(DevicePath);
  Config.BlockSize = BlockSize;
  return std::make_unique<BlockDevice>(Platform, std::move(Config));
}

BlockDevice &BlockDevice::OwnerOf(EFI_BLOCK_IO_PROTOCOL *This) {
  return *reinterpret_cast<Instance<EFI_BLOCK_IO_PROTOCOL> *>(This)->Owner;
}

BlockDevice &BlockDevice::OwnerOf(EFI_DISK_IO_PROTOCOL *This) {
  return *reinterpret_cast<Instance<EFI_DISK_IO_PROTOCOL> *>(This)->Owner;
}

void BlockDevice::FailRead(unsigned N, EFI_STATUS Status) {
  if (N == 0) return;
  mCountFailures.push_back({mReadCount + N, Status});
}

void BlockDevice::FailReadsIn(uint64_t Offset, uint64_t Length, EFI_STATUS Status) {
  mRangeFailures.push_back({Offset, Length, Status});
}

void BlockDevice::ClearReadFailures() {
  mCountFailures.clear();
  mRangeFailures.clear();
}

bool BlockDevice::ArmedFailure(uint64_t Offset, uint64_t Length, EFI_STATUS *Status) {
  for (auto It = mCountFailures.begin(); It != mCountFailures.end(); ++It) {
    if (It->ReadNumber == mReadCount) {
      *Status = It->Status;
      mCountFailures.erase(It);
      return true;
    }
  }
  for (const auto &Range : mRangeFailures) {
    // Overlap of [Offset, Offset + Length) with the armed range; an empty
    // read touches nothing.
    if (Length != 0 && Offset < Range.Offset + Range.Length && Range.Offset < Offset + Length) {
      *Status = Range.Status;
      return true;
    }
  }
  return false;
}

EFI_STATUS BlockDevice::Transfer(bool Write, bool ViaBlockIo, UINT32 MediaId, uint64_t Offset, uint64_t Length,
                                 void *Buffer) {
  if (!mMedia.MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != mMedia.MediaId) return EFI_MEDIA_CHANGED;
  if (Write && mMedia.ReadOnly) return EFI_WRITE_PROTECTED;
  if (Length == 0) return EFI_SUCCESS;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Offset > mWindowLength || Length > mWindowLength - Offset) return EFI_INVALID_PARAMETER;
  if (!Write) {
    EFI_STATUS Failure = EFI_SUCCESS;
    bool Failed = ArmedFailure(Offset, Length, &Failure);
    mReads.push_back({Offset, Length, ViaBlockIo, Failed});
    if (Failed) return Failure;
  }
  const uint64_t At = mConfig.WindowOffset + Offset;
  bool Done = Write ? mConfig.Image->Write(At, Length, Buffer) : mConfig.Image->Read(At, Length, Buffer);
  return Done ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

/**
  Resets the device; the emulated device has nothing to reset.

  @retval EFI_SUCCESS  Always, unless the failure switch is armed.
**/
EFI_STATUS EFIAPI BlockDevice::Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN /*ExtendedVerification*/) {
  BlockDevice &Self = OwnerOf(This);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Self.mPlatform.ShouldFail("BlockIo.Reset", &Status)) return Status;
  return EFI_SUCCESS;
}

/**
  Reads whole blocks starting at Lba.

  @retval EFI_SUCCESS            The blocks were read.
  @retval EFI_NO_MEDIA           No medium in the device.
  @retval EFI_MEDIA_CHANGED      MediaId is not the current medium's.
  @retval EFI_BAD_BUFFER_SIZE    BufferSize is not a multiple of the block size.
  @retval EFI_INVALID_PARAMETER  NULL Buffer, a misaligned Buffer, or blocks
                                 past the last one.
  @retval EFI_DEVICE_ERROR       An armed read failure (or its chosen status).
**/
EFI_STATUS EFIAPI BlockDevice::ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                          VOID *Buffer) {
  BlockDevice &Self = OwnerOf(This);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Self.mPlatform.ShouldFail("BlockIo.ReadBlocks", &Status)) return Status;
  ++Self.mReadCount;
  const uint32_t BlockSize = Self.mMedia.BlockSize;
  if (Self.mMedia.MediaPresent && MediaId == Self.mMedia.MediaId && BufferSize != 0) {
    if (BlockSize == 0 || BufferSize % BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
    if (Self.mMedia.IoAlign > 1 && reinterpret_cast<uintptr_t>(Buffer) % Self.mMedia.IoAlign != 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (Lba > Self.mMedia.LastBlock || BufferSize / BlockSize > Self.mMedia.LastBlock - Lba + 1) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return Self.Transfer(false, true, MediaId, Lba * BlockSize, BufferSize, Buffer);
}

/**
  Writes whole blocks starting at Lba into the image.

  @retval EFI_SUCCESS            The blocks were written.
  @retval EFI_WRITE_PROTECTED    The device is read-only.
  @retval EFI_NO_MEDIA, EFI_MEDIA_CHANGED, EFI_BAD_BUFFER_SIZE,
          EFI_INVALID_PARAMETER  As for ReadBlocks.
  @retval EFI_DEVICE_ERROR       The image could not be written.
**/
EFI_STATUS EFIAPI BlockDevice::WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                           VOID *Buffer) {
  BlockDevice &Self = OwnerOf(This);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Self.mPlatform.ShouldFail("BlockIo.WriteBlocks", &Status)) return Status;
  const uint32_t BlockSize = Self.mMedia.BlockSize;
  if (Self.mMedia.MediaPresent && MediaId == Self.mMedia.MediaId && !Self.mMedia.ReadOnly && BufferSize != 0) {
    if (BlockSize == 0 || BufferSize % BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
    if (Lba > Self.mMedia.LastBlock || BufferSize / BlockSize > Self.mMedia.LastBlock - Lba + 1) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return Self.Transfer(true, true, MediaId, Lba * BlockSize, BufferSize, Buffer);
}

/**
  Flushes written blocks; writes reach the image at once.

  @retval EFI_SUCCESS  Always, unless the failure switch is armed.
**/
EFI_STATUS EFIAPI BlockDevice::FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  BlockDevice &Self = OwnerOf(This);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Self.mPlatform.ShouldFail("BlockIo.FlushBlocks", &Status)) return Status;
  return EFI_SUCCESS;
}

/**
  Reads BufferSize bytes at byte Offset of the device.

  @retval EFI_SUCCESS            The bytes were read.
  @retval EFI_NO_MEDIA           No medium in the device.
  @retval EFI_MEDIA_CHANGED      MediaId is not the current medium's.
  @retval EFI_INVALID_PARAMETER  The range is not inside the device, or NULL
                                 Buffer for a non-empty read.
  @retval EFI_DEVICE_ERROR       An armed read failure (or its chosen status).
**/
EFI_STATUS EFIAPI BlockDevice::ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                        VOID *Buffer) {
  BlockDevice &Self = OwnerOf(This);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Self.mPlatform.ShouldFail("DiskIo.ReadDisk", &Status)) return Status;
  ++Self.mReadCount;
  return Self.Transfer(false, false, MediaId, Offset, BufferSize, Buffer);
}

/**
  Writes BufferSize bytes at byte Offset of the device into the image.

  @retval EFI_SUCCESS          The bytes were written.
  @retval EFI_WRITE_PROTECTED  The device is read-only.
  @retval EFI_NO_MEDIA, EFI_MEDIA_CHANGED, EFI_INVALID_PARAMETER  As for ReadDisk.
  @retval EFI_DEVICE_ERROR     The image could not be written.
**/
EFI_STATUS EFIAPI BlockDevice::WriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                         VOID *Buffer) {
  BlockDevice &Self = OwnerOf(This);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Self.mPlatform.ShouldFail("DiskIo.WriteDisk", &Status)) return Status;
  return Self.Transfer(true, false, MediaId, Offset, BufferSize, Buffer);
}

}  // namespace emu
