// SPDX-License-Identifier: BSD-2-Clause-Patent
// LocateDevicePath: the handle whose path is the longest whole-node prefix of
// the given path wins, and the path advances past the match.
#include <gtest/gtest.h>

#include "Emulator/DevicePathBuilder.h"
#include "Emulator/Platform.h"
#include "TestGuids.h"

namespace {

using emu::DevicePathBuilder;
using Bytes = std::vector<uint8_t>;

// Builds a small tree of device paths and checks which handle a lookup picks and how far it moves
// the caller's path pointer. Add installs each path, with or without the searched protocol, so
// that the longest match and the longest eligible match can differ. The tests then compare the
// found handle and the distance from the start of the query, including queries and installed paths
// with broken nodes.
class LocateDevicePath : public ::testing::Test {
 public:  // the case table names the handles by member pointer
  void SetUp() override {
    // Handles that carry the searched protocol (Alpha) and a device path.
    Root0 = Add(DevicePathBuilder().PciRoot(0).End(), true);
    // Its nodes take 12 + 6 = 18 bytes before the end node, which makes it a longer match than
    // Root0 for anything below this controller.
    Sata = Add(DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).End(), true);
    Disk = Add(DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).End(), false);  // no Alpha
    Root1Dev = Add(DevicePathBuilder().PciRoot(1).Pci(0, 0).End(), true);
  }
  // Installs Path on a new handle and returns that handle. Add order matters, because a test
  // reaches into Paths by index.
  EFI_HANDLE Add(Bytes Path, bool WithAlpha) {
    // The interface installed below is a pointer into these bytes, so they must stay in place
    // while lookups read them.
    Paths.push_back(std::make_unique<Bytes>(std::move(Path)));
    EFI_HANDLE H = nullptr;
    EXPECT_EQ(P.InstallProtocol(&H, gEfiDevicePathProtocolGuid, Paths.back()->data()), EFI_SUCCESS);
    // All handles share one Marker, since the lookup depends on the protocol being present and not
    // on its interface.
    if (WithAlpha) EXPECT_EQ(P.InstallProtocol(&H, gEmuTestAlphaGuid, &Marker), EFI_SUCCESS);
    return H;
  }

  emu::Platform P;
  EFI_BOOT_SERVICES *Bs = P.SystemTable()->BootServices;
  std::vector<std::unique_ptr<Bytes>> Paths;
  int Marker = 0;
  EFI_HANDLE Root0{}, Sata{}, Disk{}, Root1Dev{};
};

TEST_F(LocateDevicePath, LongestPrefixWins) {
  // Disk's path matches more of this than Sata's does, but Disk lacks Alpha, so the search must
  // settle for the controller.
  const Bytes Hd = DevicePathBuilder()
                       .PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0)
                       .HardDrive(1, 2048, 4096, {}, 2, 2).End();
  struct Case {
    const char *Name;
    Bytes Path;
    EFI_HANDLE LocateDevicePath::*Expected;  // null member: not found
    // A PciRoot node is 12 bytes and a Pci node 6: a controller match advances 18, a root match
    // 12. Nodes must match whole, so function 3 does not match function 2 and falls back to the
    // root.
    size_t Consumed;                         // bytes the path advances
  } Cases[] = {
      {"through the controller to a partition", Hd, &LocateDevicePath::Sata, 12 + 6},
      {"exact controller path", DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).End(), &LocateDevicePath::Sata, 18},
      {"sibling function matches the root only", DevicePathBuilder().PciRoot(0).Pci(0x1F, 3).End(),
       &LocateDevicePath::Root0, 12},
      {"root alone", DevicePathBuilder().PciRoot(0).End(), &LocateDevicePath::Root0, 12},
      {"second root", DevicePathBuilder().PciRoot(1).Pci(0, 0).Scsi(1, 0).End(), &LocateDevicePath::Root1Dev, 18},
      {"shorter than every handle's path", DevicePathBuilder().PciRoot(1).End(), nullptr, 0},
      {"unknown root", DevicePathBuilder().PciRoot(2).Pci(0x1F, 2).End(), nullptr, 0},
      {"empty path", DevicePathBuilder().End(), nullptr, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto *Start = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(C.Path.data()));
    // The call advances this pointer, so Start keeps the original for comparison.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Start;
    EFI_HANDLE Found = nullptr;
    EFI_STATUS Status = Bs->LocateDevicePath(&gEmuTestAlphaGuid, &Remaining, &Found);
    if (C.Expected == nullptr) {
      EXPECT_EQ(Status, EFI_NOT_FOUND);
      // A miss must leave the caller's path where it was.
      EXPECT_EQ(Remaining, Start);
      continue;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Found, this->*C.Expected);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(Remaining) - C.Path.data(), static_cast<ptrdiff_t>(C.Consumed));
  }
}

TEST_F(LocateDevicePath, ByDevicePathProtocolFindsTheDiskItself) {
  // Index 2 is Disk, the third Add in SetUp. The builder continues from that path, so the query is
  // Disk's path plus a partition node.
  Bytes Hd = DevicePathBuilder(*Paths[2]).HardDrive(1, 2048, 4096, {}, 2, 2).End();
  auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Hd.data());
  EFI_HANDLE Found = nullptr;
  // Every handle here carries the device path protocol, so Disk is eligible this time and, as the
  // longest prefix, beats Sata and Root0.
  ASSERT_EQ(Bs->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Disk);
  // What remains starts at the partition node, the first one after Disk's path.
  EXPECT_EQ(Remaining->Type, MEDIA_DEVICE_PATH);
}

TEST_F(LocateDevicePath, MalformedPathsEndTheWalk) {
  // A node claiming 2 bytes ends the path after PciRoot(0): only the root matches.
  Bytes Short = DevicePathBuilder().PciRoot(0).Bytes();
  // Type, subtype, then the length as two little-endian bytes: 2, less than the four-byte node
  // header itself. Stepping by it would land inside the node.
  Short.insert(Short.end(), {HARDWARE_DEVICE_PATH, HW_PCI_DP, 2, 0, 0x02, 0x1F});
  auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Short.data());
  EFI_HANDLE Found = nullptr;
  ASSERT_EQ(Bs->LocateDevicePath(&gEmuTestAlphaGuid, &Remaining, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Root0);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(Remaining) - Short.data(), 12);

  // A handle whose own path is malformed matches only up to its bad node.
  Bytes Bad = DevicePathBuilder().PciRoot(3).Bytes();
  // A length of zero would never advance, so a walk that trusted it would not end.
  Bad.insert(Bad.end(), {HARDWARE_DEVICE_PATH, HW_PCI_DP, 0, 0});
  EFI_HANDLE BadHandle = Add(Bad, true);
  Bytes Query = DevicePathBuilder().PciRoot(3).Pci(1, 0).End();
  Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Query.data());
  // The query is well formed. It matches on the handle's first 12 bytes, and the bad node counts
  // as the end of the handle's path.
  ASSERT_EQ(Bs->LocateDevicePath(&gEmuTestAlphaGuid, &Remaining, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, BadHandle);
}

TEST_F(LocateDevicePath, NullArguments) {
  Bytes Path = DevicePathBuilder().PciRoot(0).End();
  auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  // A valid pointer to a null path, a case apart from passing no pointer at all.
  EFI_DEVICE_PATH_PROTOCOL *NullPath = nullptr;
  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(Bs->LocateDevicePath(nullptr, &Remaining, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->LocateDevicePath(&gEmuTestAlphaGuid, nullptr, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->LocateDevicePath(&gEmuTestAlphaGuid, &NullPath, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->LocateDevicePath(&gEmuTestAlphaGuid, &Remaining, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
