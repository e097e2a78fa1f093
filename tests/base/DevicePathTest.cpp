// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device-path node helpers: reading and writing node headers, walking, size,
// appending one node, and malformed lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Library/DevicePathLib.h"
#include "TestBootServices.h"

namespace {

using basetest::Pool;

// PciRoot(0x0)/Pci(0x1F,0x2)/Sata(1,0xFFFF,0), built byte by byte.
std::vector<UINT8> SataPath() {
  return {
      0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // ACPI PNP0A03 UID 0
      0x01, 0x01, 6, 0, 0x02, 0x1F,                            // PCI function 2 device 0x1F
      0x03, 0x12, 10, 0, 1, 0, 0xFF, 0xFF, 0, 0,               // SATA port 1
      0x7F, 0xFF, 4, 0,                                        // end
  };
}

const EFI_DEVICE_PATH_PROTOCOL *AsPath(const std::vector<UINT8> &Bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

TEST(DevicePath, NodeFieldsAndWalk) {
  std::vector<UINT8> Bytes = SataPath();
  const EFI_DEVICE_PATH_PROTOCOL *Node = AsPath(Bytes);
  EXPECT_EQ(DevicePathType(Node), ACPI_DEVICE_PATH);
  EXPECT_EQ(DevicePathSubType(Node), ACPI_DP);
  EXPECT_EQ(DevicePathNodeLength(Node), 12u);

  Node = NextDevicePathNode(Node);
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(Node), Bytes.data() + 12);
  EXPECT_EQ(DevicePathType(Node), HARDWARE_DEVICE_PATH);
  Node = NextDevicePathNode(Node);
  EXPECT_EQ(DevicePathSubType(Node), MSG_SATA_DP);
  EXPECT_FALSE(IsDevicePathEnd(Node));
  Node = NextDevicePathNode(Node);
  EXPECT_TRUE(IsDevicePathEnd(Node));
  // The end node is its own successor: a walk never passes it.
  EXPECT_EQ(NextDevicePathNode(Node), Node);

  EXPECT_EQ(GetDevicePathSize(AsPath(Bytes)), Bytes.size());
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);
}

TEST(DevicePath, InstanceEndIsSteppedOver) {
  std::vector<UINT8> Bytes = {0x01, 0x01, 6, 0, 0, 0, 0x7F, 0x01, 4, 0, 0x01, 0x01, 6, 0, 1, 1, 0x7F, 0xFF, 4, 0};
  const EFI_DEVICE_PATH_PROTOCOL *InstanceEnd = NextDevicePathNode(AsPath(Bytes));
  EXPECT_TRUE(IsDevicePathEndType(InstanceEnd));
  EXPECT_FALSE(IsDevicePathEnd(InstanceEnd));
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(NextDevicePathNode(InstanceEnd)), Bytes.data() + 10);
  EXPECT_EQ(GetDevicePathSize(AsPath(Bytes)), Bytes.size());
}

// A node whose length is below its 4-byte header ends the walk where it
// stands, instead of looping on itself or running past the buffer.
TEST(DevicePath, MalformedLengthEndsTheWalk) {
  for (UINT8 BadLength : {0, 1, 3}) {
    std::vector<UINT8> Bytes = {0x01, 0x01, 6, 0, 0, 0, 0x03, 0x12, BadLength, 0};
    const EFI_DEVICE_PATH_PROTOCOL *Bad = NextDevicePathNode(AsPath(Bytes));
    EXPECT_TRUE(IsDevicePathEnd(Bad)) << int(BadLength);
    EXPECT_TRUE(IsDevicePathEndType(Bad));
    EXPECT_EQ(NextDevicePathNode(Bad), Bad);
    EXPECT_EQ(GetDevicePathSize(AsPath(Bytes)), 10u);
  }
}

TEST(DevicePath, SetLengthAndEnd) {
  UINT8 Node[8] = {};
  SetDevicePathNodeLength(Node, 0x1234);
  EXPECT_EQ(Node[2], 0x34);
  EXPECT_EQ(Node[3], 0x12);
  EXPECT_EQ(DevicePathNodeLength(Node), 0x1234u);
  SetDevicePathEndNode(Node + 1);  // unaligned on purpose
  EXPECT_TRUE(IsDevicePathEnd(Node + 1));
  EXPECT_EQ(GetDevicePathSize(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node + 1)), 4u);
}

class AppendNode : public basetest::PoolFixture {
 protected:
  std::vector<UINT8> Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
    EXPECT_NE(Path, nullptr);
    if (Path == nullptr) {
      return {};
    }
    std::vector<UINT8> Bytes(reinterpret_cast<UINT8 *>(Path), reinterpret_cast<UINT8 *>(Path) + GetDevicePathSize(Path));
    FreePool(Path);
    return Bytes;
  }
};

TEST_F(AppendNode, AppendsBeforeTheEnd) {
  std::vector<UINT8> Parent = SataPath();
  Parent.erase(Parent.begin() + 18, Parent.begin() + 28);  // drop the SATA node
  const UINT8 Scsi[] = {0x03, 0x02, 8, 0, 5, 0, 0, 0};
  std::vector<UINT8> Joined = Take(AppendDevicePathNode(AsPath(Parent), reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Scsi)));
  std::vector<UINT8> Expected(Parent.begin(), Parent.end() - 4);
  Expected.insert(Expected.end(), Scsi, Scsi + sizeof(Scsi));
  Expected.insert(Expected.end(), {0x7F, 0xFF, 4, 0});
  EXPECT_EQ(Joined, Expected);
  EXPECT_EQ(Pool().TypesRequested, std::vector<EFI_MEMORY_TYPE>{EfiBootServicesData});
}

TEST_F(AppendNode, NullArguments) {
  const UINT8 Pci[] = {0x01, 0x01, 6, 0, 0, 0x1F};
  EXPECT_EQ(Take(AppendDevicePathNode(nullptr, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Pci))),
            (std::vector<UINT8>{0x01, 0x01, 6, 0, 0, 0x1F, 0x7F, 0xFF, 4, 0}));
  std::vector<UINT8> Path = SataPath();
  EXPECT_EQ(Take(AppendDevicePathNode(AsPath(Path), nullptr)), Path);
  EXPECT_EQ(Take(AppendDevicePathNode(nullptr, nullptr)), (std::vector<UINT8>{0x7F, 0xFF, 4, 0}));
}

TEST_F(AppendNode, RefusesMalformedNodeAndReportsPoolFailure) {
  const UINT8 Bad[] = {0x03, 0x02, 2, 0};
  EXPECT_EQ(AppendDevicePathNode(AsPath(SataPath()), reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bad)), nullptr);
  Pool().FailNextAllocations = 1;
  const UINT8 Good[] = {0x03, 0x02, 8, 0, 5, 0, 0, 0};
  EXPECT_EQ(AppendDevicePathNode(AsPath(SataPath()), reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Good)), nullptr);
}

}  // namespace
