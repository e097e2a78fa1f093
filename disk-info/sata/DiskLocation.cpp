// SPDX-License-Identifier: BSD-2-Clause-Patent
// GetDiskLocation: the PCI node and the messaging node after it.
#include "sata/DiskLocation.h"

#include "Library/ByteStream.h"
#include "Library/DebugLib.h"
#include "Library/DevicePathLib.h"

namespace {

// Counts SD devices over the life of the driver; never reset.
UINT64 mSdCounter = 0;

// The two on-board SATA controllers, by PCI device and function.
constexpr UINT8 FIRST_SATA_DEVICE = 0x11;
constexpr UINT8 FIRST_SATA_FUNCTION = 5;
constexpr UINT8 SECOND_SATA_DEVICE = 0x17;
constexpr UINT8 SECOND_SATA_FUNCTION = 0;
// Ports of the second controller follow the six of the first.
constexpr UINT16 SECOND_SATA_PORT_BASE = 6;

/**
  Tells whether a node ends the walk: an end node, a node of sub-type 0xFF,
  or a node too short to hold its own header (so a malformed path can never
  make the walk stand still or run backwards).

  @param[in] Node  The node.

  @retval TRUE   The walk ends here.
  @retval FALSE  The node can be examined.
**/
BOOLEAN EndsWalk(IN CONST VOID *Node) {
  return DevicePathType(Node) == END_DEVICE_PATH_TYPE || DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE ||
         DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

/**
  Tells whether a node is a hardware PCI node.

  @param[in] Node  The node.

  @retval TRUE   Type 0x01, sub-type 0x01.
  @retval FALSE  Any other node.
**/
BOOLEAN IsPciNode(IN CONST VOID *Node) {
  return DevicePathType(Node) == HARDWARE_DEVICE_PATH && DevicePathSubType(Node) == HW_PCI_DP;
}

/**
  Derives the location from a PCI node and the messaging node after it.

  @param[in]  Pci       The PCI node.
  @param[in]  Message   The messaging node that follows it.
  @param[out] Location  Written as GetDiskLocation describes.

  @return The messaging sub-type when it is one of the four disk kinds, else
          DISK_LOCATION_NONE (the walk goes on).
**/
UINT8 LocationFromNodes(IN CONST PCI_DEVICE_PATH *Pci, IN CONST EFI_DEVICE_PATH_PROTOCOL *Message,
                        OUT UINT64 *Location) {
  BOOLEAN FirstController = Pci->Device == FIRST_SATA_DEVICE && Pci->Function == FIRST_SATA_FUNCTION;
  BOOLEAN SecondController = Pci->Device == SECOND_SATA_DEVICE && Pci->Function == SECOND_SATA_FUNCTION;

  switch (DevicePathSubType(Message)) {
    case MSG_USB_DP:
      *Location = Pci->Function;
      return MSG_USB_DP;
    case MSG_SATA_DP: {
      UINT16 Port = ReadUnaligned16(reinterpret_cast<CONST UINT8 *>(Message) + 4);
      if (FirstController) {
        *Location = Port;
      } else if (SecondController) {
        *Location = (UINT16)(Port + SECOND_SATA_PORT_BASE);
      }
      DEBUG((DEBUG_INFO, "The sata HDD Location = %lld\n", *Location));
      return MSG_SATA_DP;
    }
    case MSG_NVME_NAMESPACE_DP:
      *Location = Pci->Function;
      DEBUG((DEBUG_INFO, "The nvme HDD Location = %lld\n", *Location));
      return MSG_NVME_NAMESPACE_DP;
    case MSG_SD_DP:
      *Location = mSdCounter++;
      return MSG_SD_DP;
    default:
      return DISK_LOCATION_NONE;
  }
}

}  // namespace

UINT8 GetDiskLocation(IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, OUT UINT64 *Location) {
  CONST EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!EndsWalk(Node)) {
    if (!IsPciNode(Node)) {
      Node = NextDevicePathNode(Node);
      continue;
    }
    CONST EFI_DEVICE_PATH_PROTOCOL *Follower = NextDevicePathNode(Node);
    if (EndsWalk(Follower)) {
      break;
    }
    // A controller behind a bridge: its PCI node follows the bridge's, and is
    // examined as a PCI node itself so that the disk's node is tested against
    // the controller.
    if (IsPciNode(Follower)) {
      Node = Follower;
      continue;
    }
    if (DevicePathType(Follower) == MESSAGING_DEVICE_PATH) {
      UINT8 Kind = LocationFromNodes(reinterpret_cast<CONST PCI_DEVICE_PATH *>(Node), Follower, Location);
      if (Kind != DISK_LOCATION_NONE) {
        return Kind;
      }
    }
    Node = NextDevicePathNode(Follower);
  }
  return DISK_LOCATION_NONE;
}
