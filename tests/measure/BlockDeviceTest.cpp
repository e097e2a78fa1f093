// SPDX-License-Identifier: BSD-2-Clause-Patent
// The emulated block devices the GPT measurement runs on: the protocol checks
// a driver may rely on, partition children as a platform makes them, and the
// read-failure switch.
#include <gtest/gtest.h>

#include <cstring>

#include "GptTestSupport.h"
#include "Protocol/DevicePath.h"

namespace measure_test {
namespace {

// Builds emulated disks from byte vectors and image files, reads them through their Disk IO and
// Block IO interfaces, and compares status and data with the source bytes. Each test adds its own
// disks through the GptTest fixture. Within a test the steps share one device's state, so their
// order matters: removed media stays removed, and an armed failure is used up or hit by the reads
// that follow it.
class BlockDeviceTest : public GptTest {};

// A row that expects an error checks the status alone; the data is compared only after
// EFI_SUCCESS.
struct ReadCase {
  const char *Name;
  bool BlockIo;
  UINT32 MediaId;
  uint64_t Where;  // LBA for Block IO, byte offset for Disk IO
  UINTN Size;
  EFI_STATUS Status;
};

TEST_F(BlockDeviceTest, ReadsFollowTheProtocolRules) {
  std::vector<uint8_t> Bytes(64 * 512);
  for (size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<uint8_t>(I * 7);
  emu::BlockDevice &Disk = AddDisk(Bytes, SataPath(0));
  EXPECT_EQ(Disk.Media().LastBlock, 63u);
  // Medium 1 is the current one here, so ids 2 and 7 are refused. With 64 blocks, 1024 bytes at
  // LBA 63 would need block 64. In the overflow row, 2^64 - 2 plus 4 wraps to 2, which a plain
  // check of the end offset would accept.
  const ReadCase Cases[] = {
      {"blocks", true, 1, 3, 1024, EFI_SUCCESS},
      {"last block", true, 1, 63, 512, EFI_SUCCESS},
      {"past the end", true, 1, 63, 1024, EFI_INVALID_PARAMETER},
      {"LBA past the end", true, 1, 64, 512, EFI_INVALID_PARAMETER},
      {"partial block", true, 1, 0, 100, EFI_BAD_BUFFER_SIZE},
      {"other medium", true, 2, 0, 512, EFI_MEDIA_CHANGED},
      {"bytes", false, 1, 777, 3000, EFI_SUCCESS},
      {"bytes to the end", false, 1, Bytes.size() - 5, 5, EFI_SUCCESS},
      {"bytes past the end", false, 1, Bytes.size() - 5, 6, EFI_INVALID_PARAMETER},
      {"offset overflows", false, 1, ~0ULL - 1, 4, EFI_INVALID_PARAMETER},
      {"bytes of another medium", false, 7, 0, 1, EFI_MEDIA_CHANGED},
  };
  for (const ReadCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<uint8_t> Out(Case.Size);
    EFI_STATUS Status =
        Case.BlockIo ? Disk.BlockIo()->ReadBlocks(Disk.BlockIo(), Case.MediaId, Case.Where, Case.Size, Out.data())
                     : Disk.DiskIo()->ReadDisk(Disk.DiskIo(), Case.MediaId, Case.Where, Case.Size, Out.data());
    EXPECT_EQ(Status, Case.Status);
    if (Status == EFI_SUCCESS) {
      // Brings both units to a byte offset: LBA 3 becomes 1536, while a Disk IO offset such as 777
      // is used as it is.
      const size_t From = Case.BlockIo ? Case.Where * 512 : Case.Where;
      EXPECT_TRUE(std::equal(Out.begin(), Out.end(), Bytes.begin() + From));
    }
  }
  // Comes last because the disk is unreadable from here on. The read itself is otherwise valid, so
  // only the absent medium can fail it.
  Disk.Media().MediaPresent = FALSE;
  uint8_t One;
  EXPECT_EQ(Disk.DiskIo()->ReadDisk(Disk.DiskIo(), 1, 0, 1, &One), EFI_NO_MEDIA);
}

TEST_F(BlockDeviceTest, PartitionsAreChildHandlesWithTheirOwnMediaAndWindow) {
  const std::string Image = MakeImage("disk.img");
  const std::vector<uint8_t> Bytes = ReadFile(Image);
  emu::BlockDevice &Disk = AddDisk(Image, SataPath(3));
  ASSERT_EQ(Disk.Partitions().size(), 3u);
  // The disk's handle comes before its partitions in Block IO order.
  const std::vector<EFI_HANDLE> Order = P().HandlesWith(gEfiBlockIoProtocolGuid);
  ASSERT_EQ(Order.size(), 4u);
  EXPECT_EQ(Order[0], Disk.Handle());

  const emu::BlockDevice &Second = *Disk.Partitions()[1];
  EXPECT_EQ(emu::DevicePathText(Second.DevicePath()), "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)/HD(2)");
  HARDDRIVE_DEVICE_PATH Hd;
  // The partition's node takes the place of the 4-byte end node that closes the disk's path, hence
  // the offset of size minus 4.
  std::memcpy(&Hd, Second.DevicePath().data() + SataPath(3).size() - 4, sizeof Hd);
  // The entry array starts at LBA 2, byte 1024, and entries are 128 bytes, so this is the second
  // entry, at 1152. Its unique GUID is at +16 and its first LBA at +32.
  const size_t Entry = 1024 + 128;
  EXPECT_EQ(Hd.PartitionStart, Le64(Bytes, Entry + 32));
  EXPECT_EQ(Hd.PartitionSize, 4096u);
  EXPECT_EQ(Hd.MBRType, 2);
  EXPECT_EQ(Hd.SignatureType, 2);
  EXPECT_TRUE(std::equal(Hd.Signature, Hd.Signature + 16, Bytes.begin() + Entry + 16));

  emu::BlockDevice &Part = *Disk.Partitions()[1];
  EXPECT_TRUE(Part.Media().LogicalPartition);
  EXPECT_EQ(Part.Media().LastBlock, 4095u);
  uint8_t First[512];
  ASSERT_EQ(Part.DiskIo()->ReadDisk(Part.DiskIo(), 1, 0, sizeof First, First), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(First, First + 512, Bytes.begin() + Hd.PartitionStart * 512));
  // Starts on the partition's last byte and runs one byte over. The disk goes on beyond that
  // point, so the refusal comes from the partition's own limit.
  EXPECT_EQ(Part.DiskIo()->ReadDisk(Part.DiskIo(), 1, 4096 * 512 - 1, 2, First), EFI_INVALID_PARAMETER);

  emu::BlockDevice &Legacy = AddDisk(MakeLegacyMbrImage(4u << 20, 0xCAFEF00D), SataPath(4), true);
  ASSERT_EQ(Legacy.Partitions().size(), 1u);
  std::memcpy(&Hd, Legacy.Partitions()[0]->DevicePath().data() + SataPath(4).size() - 4, sizeof Hd);
  EXPECT_EQ(Hd.MBRType, 1);
  EXPECT_EQ(Hd.PartitionStart, 2048u);
  uint32_t Signature;
  // An MBR signature fills only the first 4 of the 16 signature bytes.
  std::memcpy(&Signature, Hd.Signature, 4);
  EXPECT_EQ(Signature, 0xCAFEF00Du);
}

TEST_F(BlockDeviceTest, TheReadFailureSwitchHitsExactlyWhatWasArmed) {
  emu::BlockDevice &Disk = AddDisk(std::vector<uint8_t>(32 * 512, 0x5A), SataPath(0));
  uint8_t Buffer[512];
  auto Read = [&](uint64_t Offset) { return Disk.DiskIo()->ReadDisk(Disk.DiskIo(), 1, Offset, 512, Buffer); };

  // The count starts at arming: the first read passes, the second fails, and the third passes
  // again.
  Disk.FailRead(2, EFI_NO_RESPONSE);
  EXPECT_EQ(Read(0), EFI_SUCCESS);
  EXPECT_EQ(Read(0), EFI_NO_RESPONSE);
  EXPECT_EQ(Read(0), EFI_SUCCESS);

  // Arms the single byte 4096. A 512-byte read at 3584 ends on 4095 and misses it, one at 3585
  // touches it, and LBA 8 begins on it. The range keeps failing reads until it is cleared.
  Disk.FailReadsIn(4096, 1);
  EXPECT_EQ(Read(3584), EFI_SUCCESS);
  EXPECT_EQ(Read(3585), EFI_DEVICE_ERROR);
  EXPECT_EQ(Disk.BlockIo()->ReadBlocks(Disk.BlockIo(), 1, 8, 512, Buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Read(4097), EFI_SUCCESS);
  Disk.ClearReadFailures();
  EXPECT_EQ(Read(4096), EFI_SUCCESS);

  // The platform-wide switch reaches the device models by name.
  P().FailNext("DiskIo.ReadDisk", 1);
  EXPECT_EQ(Read(0), EFI_DEVICE_ERROR);
  P().FailNext("BlockIo.ReadBlocks", 1, EFI_TIMEOUT);
  EXPECT_EQ(Disk.BlockIo()->ReadBlocks(Disk.BlockIo(), 1, 0, 512, Buffer), EFI_TIMEOUT);
  // Both named failures were for one call each, so nothing is left armed.
  EXPECT_EQ(Read(0), EFI_SUCCESS);
}

}  // namespace
}  // namespace measure_test
