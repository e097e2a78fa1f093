// SPDX-License-Identifier: BSD-2-Clause-Patent
// The device-path builder against the node layouts firmware uses.
#include <gtest/gtest.h>

#include "Emulator/DevicePathBuilder.h"

namespace {

using emu::DevicePathBuilder;
using Bytes = std::vector<uint8_t>;

// Each row pits one node, built alone, against its exact bytes, so a swapped field, a wrong width
// or a wrong byte order shows up.
TEST(DevicePathBuilder, NodesAreLaidOutAsFirmwareLaysThem) {
  struct Case {
    const char *Name;
    // Rows ending in Bytes() hold the bare node; End() adds the four-byte terminator, which the
    // last row checks by itself.
    Bytes Built;
    // Starts with type, subtype and a little-endian 16-bit length that counts this four-byte
    // header too: Scsi is 4 + 2 + 2 = 8, with target 0x102 stored as 2, 1.
    Bytes Expected;
  } Cases[] = {
      {"PciRoot", DevicePathBuilder().PciRoot(1).Bytes(), {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 1, 0, 0, 0}},
      {"PcieRoot", DevicePathBuilder().PcieRoot(0).Bytes(), {2, 1, 12, 0, 0xD0, 0x41, 0x08, 0x0A, 0, 0, 0, 0}},
      {"Pci stores function first", DevicePathBuilder().Pci(0x1F, 2).Bytes(), {1, 1, 6, 0, 2, 0x1F}},
      {"Scsi", DevicePathBuilder().Scsi(0x102, 3).Bytes(), {3, 2, 8, 0, 2, 1, 3, 0}},
      {"Usb", DevicePathBuilder().Usb(4, 1).Bytes(), {3, 5, 6, 0, 4, 1}},
      {"Sata", DevicePathBuilder().Sata(1, 0xFFFF, 0).Bytes(), {3, 0x12, 10, 0, 1, 0, 0xFF, 0xFF, 0, 0}},
      {"Nvme", DevicePathBuilder().Nvme(1, 0x0807060504030201ULL).Bytes(),
       {3, 0x17, 16, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"Sd", DevicePathBuilder().Sd(2).Bytes(), {3, 0x1A, 5, 0, 2}},
      {"SasEx address written most significant first", DevicePathBuilder().SasEx(0x5000C50012345678ULL, 0, 1, 2).Bytes(),
       {3, 0x16, 24, 0, 0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0}},
      {"End", DevicePathBuilder().End(), {0x7F, 0xFF, 4, 0}},
  };
  for (const auto &C : Cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what tells which row failed.
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Built, C.Expected);
  }
}

TEST(DevicePathBuilder, HardDriveAndAppend) {
  std::array<uint8_t, 16> Sig{};
  Sig[0] = 0xAA;
  Bytes Controller = DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).End();
  // Starting from a finished path drops its end node, so the new nodes follow Pci directly.
  Bytes Partition = DevicePathBuilder(Controller).Sata(0, 0xFFFF, 0).HardDrive(1, 2048, 0x1000, Sig, 2, 2).End();
  // A single end node is counted: 74 bytes, where a kept controller terminator would make it 78.
  EXPECT_EQ(Partition.size(), 12u + 6 + 10 + 42 + 4);
  // The hard-drive node follows PciRoot, Pci and Sata: 12 + 6 + 10 = 28.
  const uint8_t *Hd = Partition.data() + 28;
  EXPECT_EQ(Hd[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(Hd[2], 42);
  EXPECT_EQ(Hd[4], 1);             // partition number
  EXPECT_EQ(Hd[8 + 1], 0x08);      // start 2048, little-endian
  EXPECT_EQ(Hd[24], 0xAA);         // signature
  EXPECT_EQ(Hd[40], 2);            // GPT
  EXPECT_EQ(Hd[41], 2);            // GUID signature
  EXPECT_EQ(emu::DevicePathText(Partition), "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1)");

  // Appending stops at the appended path's end node, and at a malformed node.
  Bytes Broken = DevicePathBuilder().Sd(1).Bytes();
  // The node claims length 1, less than its own four-byte header, so a walk that trusted it would
  // step into the middle of the node.
  Broken.insert(Broken.end(), {3, 0x1A, 1, 0});
  EXPECT_EQ(DevicePathBuilder().Append(Broken).End(), DevicePathBuilder().Sd(1).End());
}

}  // namespace
