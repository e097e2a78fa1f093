// SPDX-License-Identifier: BSD-2-Clause-Patent
// MeasureGptTable and MeasureDeviceGpt on GPT disks made by sgdisk: the
// digest of the UEFI_GPT_DATA record, the device search and its skips, and
// each failure of the three reads and four allocations.
#include <gtest/gtest.h>

#include "GptTestSupport.h"
#include "Library/DebugLib.h"
#include "measure/GptMeasure.h"

namespace measure_test {
namespace {

constexpr char kSuccessLine[] = " OEM GPT measurement successfull\n";
constexpr char kHeaderReadLine[] = "Failed to Read Partition Table Header!\n";

class GptPolicyTest : public GptTest, public ::testing::WithParamInterface<HashPolicy> {};

TEST_P(GptPolicyTest, DigestIsTheUefiGptDataRecordOfTheDisk) {
  SetPolicy(GetParam());
  const std::string Image = MakeImage("boot.img");
  emu::BlockDevice &Disk = AddDisk(Image, SataPath(0));
  ASSERT_EQ(Disk.Partitions().size(), 3u);

  Digest GptHash = kZeroDigest;
  EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
  const std::vector<uint8_t> Record = UefiGptData(ReadFile(Image));
  EXPECT_EQ(Record.size(), 100u + 3 * 128);
  EXPECT_EQ(GptHash, OracleDigest(GetParam(), Record));
  EXPECT_EQ(mGptMeasureCount, 1u);
  EXPECT_TRUE(mGptMeasured);
  EXPECT_EQ(LevelsOf("MeasureGptTable\n"), std::vector<UINTN>{DEBUG_INFO});
  EXPECT_EQ(LevelsOf(kSuccessLine), std::vector<UINTN>{DEBUG_INFO});

  // Block 0, the header block, the 128 x 128-byte entry array: nothing more.
  ASSERT_EQ(Disk.Reads().size(), 3u);
  EXPECT_EQ(Disk.Reads()[0].Offset, 0u);
  EXPECT_EQ(Disk.Reads()[1].Offset, 512u);
  EXPECT_EQ(Disk.Reads()[2].Offset, 1024u);
  EXPECT_EQ(Disk.Reads()[2].Length, 16384u);

  // One GPT per load: a second device is not even read.
  emu::BlockDevice &Other = AddDisk(MakeImage("other.img"), SataPath(1));
  Digest Second = Untouched();
  EXPECT_EQ(MeasureDevice(Other.Handle(), &Second), EFI_SUCCESS);
  EXPECT_EQ(Second, Untouched());
  EXPECT_TRUE(Other.Reads().empty());
}

INSTANTIATE_TEST_SUITE_P(Policies, GptPolicyTest, ::testing::Values(HashPolicy::Sm3, HashPolicy::Sha256),
                         [](const auto &Info) { return std::string(PolicyName(Info.param)); });

TEST_F(GptTest, ThreeEntriesInUseAmong128HashFourHundredEightyFourBytes) {
  const std::string Image = MakeImage("scattered.img", {"-o", "-n", "2:2048:+1M", "-n", "50:0:+1M", "-n", "128:0:+1M"});
  const std::vector<uint8_t> Bytes = ReadFile(Image);
  ASSERT_EQ(EntriesInUse(Bytes), (std::vector<uint32_t>{1, 49, 127}));
  const std::vector<uint8_t> Record = UefiGptData(Bytes);
  ASSERT_EQ(Record.size(), 484u);
  EXPECT_EQ(Le64(Record, 92), 3u);
  // The entries follow one another in table order, the unused ones left out.
  for (size_t K = 0; K < 3; ++K) {
    const size_t Entry = 1024 + size_t(EntriesInUse(Bytes)[K]) * 128;
    EXPECT_TRUE(std::equal(Record.begin() + 100 + K * 128, Record.begin() + 228 + K * 128, Bytes.begin() + Entry));
  }

  AddDisk(Image, ScsiPath(4));
  Digest GptHash = kZeroDigest;
  EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
  EXPECT_EQ(GptHash, OracleDigest(Policy(), Record));
}

// An entry is in use when any of the 16 bytes of its type GUID is not zero:
// one whose first 8 bytes are zero counts, and so does one with only byte 0.
TEST_F(GptTest, AnEntryIsInUseByAllSixteenBytesOfItsTypeGuid) {
  std::vector<uint8_t> Image = ReadFile(MakeImage("guids.img"));
  Image[1024 + 5 * 128 + 15] = 0x01;
  Image[1024 + 5 * 128 + 8] = 0x80;
  Image[1024 + 6 * 128 + 0] = 0x01;
  ResealPrimaryHeader(Image);
  ASSERT_EQ(EntriesInUse(Image), (std::vector<uint32_t>{0, 1, 2, 5, 6}));
  AddDisk(Image, SataPath(0));
  Digest GptHash = kZeroDigest;
  EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
  EXPECT_EQ(GptHash, OracleDigest(Policy(), UefiGptData(Image)));
}

TEST_F(GptTest, FourKibibyteBlocksPlaceTheHeaderAndEntriesByBlockSize) {
  // The reference table rewritten for 4096-byte blocks: header in block 1,
  // entries from block 2, as a 4Kn disk carries them.
  const std::vector<uint8_t> Image = ToFourKibibyteBlocks(ReadFile(MakeImage("512.img")));
  AddDisk(Image, SataPath(2), false, 4096);
  Digest GptHash = kZeroDigest;
  EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
  EXPECT_EQ(GptHash, OracleDigest(Policy(), UefiGptData(Image, 4096)));
}

TEST_F(GptTest, OnlyTheFirstGptDiskInHandleOrderIsMeasured) {
  const std::string First = MakeImage("first.img");
  const std::string Second = MakeImage("second.img", {"-o", "-n", "1:2048:+1M"});
  const Digest FirstHash = OracleDigest(Policy(), UefiGptData(ReadFile(First)));

  AddDisk(First, SataPath(0));
  emu::BlockDevice &SecondDisk = AddDisk(Second, SataPath(1));
  Digest GptHash = kZeroDigest;
  EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
  EXPECT_EQ(GptHash, FirstHash);
  EXPECT_TRUE(SecondDisk.Reads().empty());

  // Partitions added on the second disk change nothing.
  RunSgdisk(Second, {"-n", "2:0:+1M", "-n", "3:0:+1M"});
  Reboot();
  AddDisk(First, SataPath(0));
  AddDisk(Second, SataPath(1));
  GptHash = kZeroDigest;
  EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
  EXPECT_EQ(GptHash, FirstHash);

  // Handle order, not path order, decides.
  Reboot();
  AddDisk(Second, SataPath(1));
  AddDisk(First, SataPath(0));
  GptHash = kZeroDigest;
  EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
  EXPECT_EQ(GptHash, OracleDigest(Policy(), UefiGptData(ReadFile(Second))));
}

struct UsbCase {
  uint8_t Port;
  uint8_t Interface;
  bool BehindHub;
  bool Skipped;
};

TEST_F(GptTest, DisksBehindUsbPorts11And15OnInterfaces0And1AreSkipped) {
  const std::string Image = MakeImage("usb.img");
  const Digest Measured = OracleDigest(Policy(), UefiGptData(ReadFile(Image)));
  const UsbCase Cases[] = {
      {11, 0, false, true}, {11, 1, false, true}, {15, 0, false, true}, {15, 1, false, true},
      {15, 1, true, true},  {11, 2, false, false}, {15, 3, false, false}, {12, 0, false, false},
      {10, 1, false, false}, {1, 0, true, false},
  };
  for (const UsbCase &Case : Cases) {
    SCOPED_TRACE(emu::DevicePathText(UsbPath(Case.Port, Case.Interface, Case.BehindHub)));
    Reboot();
    AddDisk(Image, UsbPath(Case.Port, Case.Interface, Case.BehindHub));
    Digest GptHash = kZeroDigest;
    MeasureTable(&GptHash);
    EXPECT_EQ(GptHash, Case.Skipped ? kZeroDigest : Measured);
    EXPECT_EQ(mGptMeasured, Case.Skipped ? FALSE : TRUE);
  }

  // A skipped stick in front of a SATA disk: the SATA disk is measured.
  Reboot();
  AddDisk(MakeImage("stick.img", {"-o", "-n", "1:2048:+1M"}), UsbPath(11, 0));
  AddDisk(Image, SataPath(0));
  Digest GptHash = kZeroDigest;
  EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
  EXPECT_EQ(GptHash, Measured);
}

TEST_F(GptTest, LegacyMbrDisksAndPartitionsAreSkippedWithNotFound) {
  emu::BlockDevice &Legacy = AddDisk(MakeLegacyMbrImage(8u << 20, 0x12345678), SataPath(0), true);
  ASSERT_EQ(Legacy.Partitions().size(), 1u);
  Digest GptHash = kZeroDigest;
  EXPECT_EQ(MeasureDevice(Legacy.Handle(), &GptHash), EFI_NOT_FOUND);
  EXPECT_EQ(MeasureDevice(Legacy.Partitions()[0]->Handle(), &GptHash), EFI_NOT_FOUND);
  // Only MBR data: the search runs out with the last device's status.
  EXPECT_EQ(MeasureTable(&GptHash), EFI_NOT_FOUND);
  EXPECT_EQ(GptHash, kZeroDigest);
  EXPECT_FALSE(mGptMeasured);

  const std::string Image = MakeImage("gpt.img");
  AddDisk(Image, SataPath(1));
  EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
  EXPECT_EQ(GptHash, OracleDigest(Policy(), UefiGptData(ReadFile(Image))));
}

TEST_F(GptTest, AGptWithNoEntryInUseEndsTheSearchWithoutADigest) {
  AddDisk(MakeImage("empty.img", {"-o"}), SataPath(0));
  emu::BlockDevice &Full = AddDisk(MakeImage("full.img"), SataPath(1));
  Digest GptHash = kZeroDigest;
  EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
  EXPECT_EQ(GptHash, kZeroDigest);
  EXPECT_TRUE(mGptMeasured);
  EXPECT_EQ(mGptMeasureCount, 0u);
  EXPECT_TRUE(LevelsOf(kSuccessLine).empty());
  EXPECT_TRUE(Full.Reads().empty());
}

TEST_F(GptTest, AddingAPartitionChangesTheDigestWritingInsideOneDoesNot) {
  const std::string Image = MakeImage("disk.img");
  auto Boot = [&] {
    Reboot();
    AddDisk(Image, SataPath(0));
    Digest GptHash = kZeroDigest;
    EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
    return GptHash;
  };
  const Digest Before = Boot();

  // Data inside partition 2 (it starts at block 4096).
  WriteAt(Image, 4096 * 512 + 1000, std::vector<uint8_t>(8192, 0xC3));
  EXPECT_EQ(Boot(), Before);

  RunSgdisk(Image, {"-n", "4:0:+1M"});
  const Digest After = Boot();
  EXPECT_NE(After, Before);
  EXPECT_EQ(After, OracleDigest(Policy(), UefiGptData(ReadFile(Image))));
}

TEST_F(GptTest, AFailureOfEachReadSkipsTheDeviceAndTheSearchGoesOn) {
  const std::string Image = MakeImage("failing.img");
  const std::string Good = MakeImage("good.img", {"-o", "-n", "1:2048:+2M"});
  const char *ReadName[] = {"", "block 0", "header", "entry array"};
  for (unsigned Read = 1; Read <= 3; ++Read) {
    SCOPED_TRACE(ReadName[Read]);
    Reboot();
    emu::BlockDevice &Failing = AddDisk(Image, SataPath(0), false);
    Failing.FailRead(Read);
    Digest Out = Untouched();
    EXPECT_EQ(MeasureDevice(Failing.Handle(), &Out), EFI_DEVICE_ERROR);
    EXPECT_EQ(Out, Untouched());
    EXPECT_EQ(Failing.Reads().size(), Read);
    EXPECT_TRUE(Failing.Reads().back().Failed);
    EXPECT_EQ(LevelsOf(kHeaderReadLine).size(), Read == 2 ? 1u : 0u);
    ExpectPoolClean();

    // Through the search: the failing disk is passed over for the next.
    Failing.FailRead(Read);
    AddDisk(Good, SataPath(1));
    Digest GptHash = kZeroDigest;
    EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
    EXPECT_EQ(GptHash, OracleDigest(Policy(), UefiGptData(ReadFile(Good))));
  }
}

TEST_F(GptTest, AFailureOfEachAllocationIsOutOfResourcesAndFreesTheRest) {
  const std::string Image = MakeImage("disk.img");
  auto Setup = [&]() -> emu::BlockDevice & {
    Reboot();
    return AddDisk(Image, SataPath(0), false);
  };
  // Find the AllocatePool calls of one clean measurement.
  std::vector<uint64_t> Allocations;
  {
    emu::BlockDevice &Disk = Setup();
    const uint64_t Base = P().CallCount();
    Digest Out = kZeroDigest;
    ASSERT_EQ(MeasureDevice(Disk.Handle(), &Out), EFI_SUCCESS);
    const auto &Trace = P().CallTrace();
    for (uint64_t K = Base; K < Trace.size(); ++K) {
      if (Trace[K] == "AllocatePool") Allocations.push_back(K + 1 - Base);
    }
  }
  // Block 0, header block, entry array, measurement record (and whatever the
  // hash front end takes, which it frees itself).
  ASSERT_GE(Allocations.size(), 4u);
  for (uint64_t Offset : Allocations) {
    SCOPED_TRACE("allocation at call " + std::to_string(Offset));
    emu::BlockDevice &Disk = Setup();
    P().FailCallNumber(P().CallCount() + Offset);
    Digest Out = Untouched();
    const EFI_STATUS Status = MeasureDevice(Disk.Handle(), &Out);
    if (Offset <= Allocations[3]) {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(Out, Untouched());
      EXPECT_EQ(mGptMeasureCount, 0u);
    }
    ExpectPoolClean();
  }
}

TEST_F(GptTest, DevicesWithoutBlockIoDiskIoOrWholeMbrBlocksAreUnsupported) {
  const std::string Image = MakeImage("disk.img");
  emu::BlockDevice &NoDiskIo = AddDisk(Image, SataPath(0), false);
  P().UninstallProtocol(NoDiskIo.Handle(), gEfiDiskIoProtocolGuid);
  EFI_HANDLE Bare = nullptr;
  static uint8_t Dummy;
  P().InstallProtocol(&Bare, gEfiDiskIoProtocolGuid, &Dummy);
  emu::BlockDevice &Tiny = AddDisk(Image, SataPath(1), false);
  Tiny.Media().BlockSize = 256;

  Digest Out = Untouched();
  EXPECT_EQ(MeasureDevice(NoDiskIo.Handle(), &Out), EFI_UNSUPPORTED);
  EXPECT_EQ(MeasureDevice(Bare, &Out), EFI_UNSUPPORTED);
  EXPECT_EQ(MeasureDevice(Tiny.Handle(), &Out), EFI_UNSUPPORTED);
  EXPECT_EQ(Out, Untouched());
  P().InstallProtocol(&Bare, gEfiBlockIoProtocolGuid, NoDiskIo.BlockIo());
  P().UninstallProtocol(Bare, gEfiDiskIoProtocolGuid);
  EXPECT_EQ(MeasureDevice(Bare, &Out), EFI_UNSUPPORTED);
  P().UninstallProtocol(Bare, gEfiBlockIoProtocolGuid);
}

TEST_F(GptTest, TheSearchPassesOverHandlesItCannotPlace) {
  const std::string Image = MakeImage("disk.img");
  const Digest Measured = OracleDigest(Policy(), UefiGptData(ReadFile(Image)));

  // A Block IO handle without a device path, one whose path has no ACPI
  // node, one whose path has a node of length 0 (the walk must neither hang
  // nor hand it on), and one with a USB node too short for its fields.
  emu::BlockDeviceConfig NoPath;
  NoPath.Image = emu::DiskImage::OpenFile(Image);
  NoPath.InstallDevicePath = false;
  emu::BlockDevice &Unplaced = P().Own(std::make_unique<emu::BlockDevice>(P(), std::move(NoPath)));
  std::vector<uint8_t> Vendor(16, 0x11);
  emu::BlockDevice &NoAcpi =
      AddDisk(Image, emu::DevicePathBuilder().Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Vendor).End(), false);
  std::vector<uint8_t> Broken = emu::DevicePathBuilder().PciRoot(0).Bytes();
  Broken.insert(Broken.end(), {MESSAGING_DEVICE_PATH, MSG_SATA_DP, 0, 0, 0x7F, 0xFF, 4, 0});
  emu::BlockDevice &Malformed = AddDisk(Image, Broken, false);
  std::vector<uint8_t> ShortUsb =
      emu::DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Node(MESSAGING_DEVICE_PATH, MSG_USB_DP).End();
  emu::BlockDevice &Truncated = AddDisk(Image, ShortUsb, false);

  Digest GptHash = kZeroDigest;
  MeasureTable(&GptHash);
  EXPECT_EQ(GptHash, kZeroDigest);
  for (emu::BlockDevice *Disk : {&Unplaced, &NoAcpi, &Malformed, &Truncated}) {
    EXPECT_TRUE(Disk->Reads().empty()) << emu::DevicePathText(Disk->DevicePath());
  }

  // LocateDevicePath failing for the first disk: the second is measured.
  AddDisk(Image, SataPath(0), false);
  AddDisk(Image, SataPath(1), false);
  P().FailNext("LocateDevicePath", 1);
  EXPECT_EQ(MeasureTable(&GptHash), EFI_SUCCESS);
  EXPECT_EQ(GptHash, Measured);
  EXPECT_EQ(P().InjectedFailures().size(), 1u);
}

TEST_F(GptTest, AFailedHandleSearchIsReturned) {
  Digest GptHash = Untouched();
  EXPECT_EQ(MeasureTable(&GptHash), EFI_NOT_FOUND) << "no Block IO handle at all";
  AddDisk(MakeImage("disk.img"), SataPath(0));
  P().FailNext("LocateHandleBuffer", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(MeasureTable(&GptHash), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(GptHash, Untouched());
  EXPECT_EQ(LevelsOf("MeasureGptTable\n").size(), 2u);
}

}  // namespace
}  // namespace measure_test
