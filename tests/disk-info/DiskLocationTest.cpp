// SPDX-License-Identifier: BSD-2-Clause-Patent
// GetDiskLocation over device paths of on-board controllers, add-in
// controllers, USB, NVMe and SD, called directly.
#include <gtest/gtest.h>

#include "Emulator/DevicePathBuilder.h"
#include "Emulator/Platform.h"
#include "Library/DebugLib.h"
#include "sata/DiskLocation.h"

namespace {

using emu::DevicePathBuilder;

// Put into the location before each call, so that a call that writes nothing can be told from one
// that writes 0. In decimal it is 42405, the number some expected log lines show.
constexpr uint64_t kUntouched = 0xA5A5;

// One path and what GetDiskLocation must make of it: Kind is the return value, and Location is
// what the caller's variable holds afterwards, kUntouched when the call must not write it.
struct LocationCase {
  const char *Name;
  std::vector<uint8_t> Path;
  uint8_t Kind;
  uint64_t Location;
  std::string Log;  // the one line logged, if any
};
// googletest finds this by name and prints the case's name where it would otherwise dump the raw
// bytes of the structure.
void PrintTo(const LocationCase &C, std::ostream *Os) { *Os << C.Name; }

// Starts a fresh builder on each call, so no case inherits nodes from another.
DevicePathBuilder Root() { return DevicePathBuilder().PciRoot(0); }

// Each case gets its own platform, so the log checked below holds the lines of a single call.
class DiskLocation : public ::testing::TestWithParam<LocationCase> {
 protected:
  emu::Platform P;
};

TEST_P(DiskLocation, WalksToTheNodeAfterAPciNode) {
  const LocationCase &C = GetParam();
  UINT64 Location = kUntouched;
  EXPECT_EQ(C.Kind, GetDiskLocation(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(C.Path.data()), &Location))
      << emu::DevicePathText(C.Path);
  EXPECT_EQ(C.Location, Location);
  // An empty Log is itself an expectation: the call must have logged nothing.
  if (C.Log.empty()) {
    EXPECT_TRUE(P.Log().empty());
  } else {
    ASSERT_EQ(1u, P.Log().size());
    EXPECT_EQ(C.Log, P.Log()[0].Text);
    EXPECT_EQ(DEBUG_INFO, P.Log()[0].Level);
  }
}

// At device 0x11, function 5 the location is the port; at 0x17, function 0 it is the port plus 6,
// so port 2 gives 8. The sum is cut to 16 bits: 0xFFFE + 6 = 0x10004 becomes 4. At other PCI
// addresses a SATA disk leaves the variable alone, yet the line is still logged with the old
// value. USB and NVMe take the function of the PCI node just before them.
INSTANTIATE_TEST_SUITE_P(
    Paths, DiskLocation,
    ::testing::Values(
        LocationCase{"FirstControllerPort3", Root().Pci(0x11, 5).Sata(3, 0xFFFF, 0).End(), MSG_SATA_DP, 3,
                     "The sata HDD Location = 3\n"},
        LocationCase{"SecondControllerPort2", Root().Pci(0x17, 0).Sata(2, 0xFFFF, 0).End(), MSG_SATA_DP, 8,
                     "The sata HDD Location = 8\n"},
        LocationCase{"SecondControllerKeeps16Bits", Root().Pci(0x17, 0).Sata(0xFFFE, 0xFFFF, 0).End(), MSG_SATA_DP,
                     4, "The sata HDD Location = 4\n"},
        LocationCase{"OtherControllerLeavesLocation", Root().Pci(0x1F, 2).Sata(1, 0xFFFF, 0).End(), MSG_SATA_DP,
                     kUntouched, "The sata HDD Location = 42405\n"},
        LocationCase{"WrongFunctionOfFirstDevice", Root().Pci(0x11, 4).Sata(1, 0xFFFF, 0).End(), MSG_SATA_DP,
                     kUntouched, "The sata HDD Location = 42405\n"},
        LocationCase{"UsbTakesTheFunction", Root().Pci(0x14, 3).Usb(2, 0).End(), MSG_USB_DP, 3, ""},
        LocationCase{"UsbBehindHubStopsAtFirstUsb", Root().Pci(0x14, 0).Usb(2, 0).Usb(1, 0).End(), MSG_USB_DP, 0, ""},
        LocationCase{"NvmeTakesTheFunction", Root().Pci(0x1D, 4).Nvme(1, 0).End(), MSG_NVME_NAMESPACE_DP, 4,
                     "The nvme HDD Location = 4\n"},
        // An add-in controller behind a bridge: the second PCI node is tested too.
        LocationCase{"SataBehindABridge", Root().Pci(0x1C, 0).Pci(0, 0).Sata(0, 0xFFFF, 0).End(), MSG_SATA_DP,
                     kUntouched, "The sata HDD Location = 42405\n"},
        LocationCase{"NvmeBehindABridge", Root().Pci(0x1C, 0).Pci(0, 1).Nvme(1, 0).End(), MSG_NVME_NAMESPACE_DP, 1,
                     "The nvme HDD Location = 1\n"},
        LocationCase{"ScsiAfterPciIsNoDisk", Root().Pci(0x03, 0).Scsi(1, 0).End(), DISK_LOCATION_NONE, kUntouched,
                     ""},
        LocationCase{"PciLastBeforeEnd", Root().Pci(0x1F, 2).End(), DISK_LOCATION_NONE, kUntouched, ""},
        LocationCase{"NoPciNode", Root().Sata(0, 0xFFFF, 0).End(), DISK_LOCATION_NONE, kUntouched, ""},
        LocationCase{"OnlyAnEndNode", DevicePathBuilder().End(), DISK_LOCATION_NONE, kUntouched, ""},
        LocationCase{"EndInstanceSubTypeFF", Root().Node(0x03, 0xFF, {}).Pci(0x11, 5).Sata(3, 0xFFFF, 0).End(),
                     DISK_LOCATION_NONE, kUntouched, ""},
        // A node that claims a length below its own header ends the walk.
        LocationCase{"ZeroLengthNode", {0x01, 0x04, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}, DISK_LOCATION_NONE,
                     kUntouched, ""}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The SD number comes from a count that outlasts the call, so the test fixes the step between two
// calls and not the first value, which depends on what ran before.
TEST(DiskLocationSd, NumbersSdDevicesInTurn) {
  emu::Platform P;
  auto Path = Root().Pci(0x1A, 0).Sd(0).End();
  auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  UINT64 First = kUntouched;
  UINT64 Second = kUntouched;
  EXPECT_EQ(MSG_SD_DP, GetDiskLocation(Node, &First));
  EXPECT_EQ(MSG_SD_DP, GetDiskLocation(Node, &Second));
  EXPECT_NE(kUntouched, First);
  EXPECT_EQ(First + 1, Second);
}

}  // namespace
