// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device Path protocol and the node types the drivers build, walk or match.
#pragma once
#include "Uefi/UefiBaseType.h"

#pragma pack(push, 1)
// Lays out the nodes of a device path, which sit end to end in memory and each begin with the same
// four-byte header. A walker reads Type and SubType to choose the record to cast to, then Length
// to step to the next node. Packing matters because a node may start at an unaligned address, for
// instance right after a 6-byte PCI node.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Low byte first, counting the header too: a 12-byte ACPI node stores 0x0C, 0x00. Two bytes
  // rather than a UINT16 keep the header free of alignment needs.
  UINT8 Length[2];
};
CHECK_SIZE(EFI_DEVICE_PATH_PROTOCOL, 4);

constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
// A subtype means something only together with its type: 0x01 is PCI under hardware, ATAPI under
// messaging and hard drive under media.
constexpr UINT8 HW_PCI_DP = 0x01;
constexpr UINT8 HW_VENDOR_DP = 0x04;
constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
constexpr UINT8 ACPI_DP = 0x01;
constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
constexpr UINT8 MSG_ATAPI_DP = 0x01;
constexpr UINT8 MSG_SCSI_DP = 0x02;
constexpr UINT8 MSG_USB_DP = 0x05;
constexpr UINT8 MSG_SATA_DP = 0x12;
constexpr UINT8 MSG_NVME_NAMESPACE_DP = 0x17;
constexpr UINT8 MSG_SD_DP = 0x1A;
constexpr UINT8 MSG_SASEX_DP = 0x16;
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
// Closes one instance of a multi-instance path; more nodes follow, unlike after 0xFF.
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
CHECK_SIZE(ACPI_HID_DEVICE_PATH, 12);

struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
CHECK_SIZE(PCI_DEVICE_PATH, 6);

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};
CHECK_SIZE(SCSI_DEVICE_PATH, 8);

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
CHECK_SIZE(USB_DEVICE_PATH, 6);

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};
CHECK_SIZE(SATA_DEVICE_PATH, 10);

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT64 NamespaceUuid;
};
CHECK_SIZE(NVME_NAMESPACE_DEVICE_PATH, 16);

struct SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
CHECK_SIZE(SD_DEVICE_PATH, 5);

struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
CHECK_SIZE(SASEX_DEVICE_PATH, 24);

struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};
// 4 + 4 + 8 + 8 + 16 + 1 + 1 = 42; without packing, the 8-byte fields would round the size up to
// 48.
CHECK_SIZE(HARDDRIVE_DEVICE_PATH, 42);
#pragma pack(pop)

// PNP0A03 (PCI root bridge) and PNP0A08 (PCI Express root bridge) as EISA IDs.
constexpr UINT32 EisaPnpId(UINT32 Pnp) { return (Pnp << 16) | 0x41D0; }

inline EFI_GUID gEfiDevicePathProtocolGuid = {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
