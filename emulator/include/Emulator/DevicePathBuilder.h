// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builds device paths as bytes for the emulated devices, node by node:
//
//   std::vector<uint8_t> Disk =
//       emu::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).End();
//
// Every node method appends one node; End() returns the bytes with the
// end-of-path node, Bytes() without it. A path that another path starts with
// is appended with Append() (or given to the constructor), which copies its
// nodes up to its end node, so a disk's path grows from its controller's.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Protocol/DevicePath.h"

namespace emu {

class DevicePathBuilder {
 public:
  DevicePathBuilder() = default;
  // Starts with Prefix's nodes (up to its end node).
  explicit DevicePathBuilder(const std::vector<uint8_t> &Prefix) { Append(Prefix); }

  // Any node: header (Type, SubType, 4 + Payload.size()) then Payload.
  DevicePathBuilder &Node(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Payload = {}) {
    size_t Length = 4 + Payload.size();
    mBytes.push_back(Type);
    mBytes.push_back(SubType);
    mBytes.push_back(static_cast<uint8_t>(Length));
    mBytes.push_back(static_cast<uint8_t>(Length >> 8));
    mBytes.insert(mBytes.end(), Payload.begin(), Payload.end());
    return *this;
  }

  // ACPI(HID, UID), HID as an EISA id (EisaPnpId(0x0A03) is PNP0A03).
  DevicePathBuilder &Acpi(uint32_t Hid, uint32_t Uid) {
    Payload P;
    P.U32(Hid).U32(Uid);
    return Node(ACPI_DEVICE_PATH, ACPI_DP, P.Bytes);
  }
  // PciRoot(UID): the PCI root bridge PNP0A03.
  DevicePathBuilder &PciRoot(uint32_t Uid) { return Acpi(EisaPnpId(0x0A03), Uid); }
  // PcieRoot(UID): the PCI Express root bridge PNP0A08.
  DevicePathBuilder &PcieRoot(uint32_t Uid) { return Acpi(EisaPnpId(0x0A08), Uid); }
  // Pci(Device, Function); the node stores Function first.
  DevicePathBuilder &Pci(uint8_t Device, uint8_t Function) {
    return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
  }
  DevicePathBuilder &Scsi(uint16_t Pun, uint16_t Lun) {
    Payload P;
    P.U16(Pun).U16(Lun);
    return Node(MESSAGING_DEVICE_PATH, MSG_SCSI_DP, P.Bytes);
  }
  DevicePathBuilder &Usb(uint8_t ParentPort, uint8_t Interface) {
    return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {ParentPort, Interface});
  }
  // Sata(HBA port, port-multiplier port (0xFFFF: none), LUN).
  DevicePathBuilder &Sata(uint16_t HbaPort, uint16_t PortMultiplierPort, uint16_t Lun) {
    Payload P;
    P.U16(HbaPort).U16(PortMultiplierPort).U16(Lun);
    return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, P.Bytes);
  }
  // NVMe(namespace id, EUI-64 as stored: little-endian 64 bits).
  DevicePathBuilder &Nvme(uint32_t NamespaceId, uint64_t Eui64) {
    Payload P;
    P.U32(NamespaceId).U64(Eui64);
    return Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, P.Bytes);
  }
  DevicePathBuilder &Sd(uint8_t Slot) { return Node(MESSAGING_DEVICE_PATH, MSG_SD_DP, {Slot}); }
  // SasEx with the SAS address and LUN as the node stores them (8 bytes each).
  DevicePathBuilder &SasEx(const std::array<uint8_t, 8> &SasAddress, const std::array<uint8_t, 8> &Lun,
                           uint16_t DeviceTopology, uint16_t RelativeTargetPort) {
    Payload P;
    P.Raw(SasAddress.data(), 8).Raw(Lun.data(), 8).U16(DeviceTopology).U16(RelativeTargetPort);
    return Node(MESSAGING_DEVICE_PATH, MSG_SASEX_DP, P.Bytes);
  }
  // SasEx with the address and LUN as numbers, stored most significant byte
  // first, the order in which SAS addresses are written (0x5000C500...).
  DevicePathBuilder &SasEx(uint64_t SasAddress, uint64_t Lun, uint16_t DeviceTopology, uint16_t RelativeTargetPort) {
    return SasEx(BigEndian(SasAddress), BigEndian(Lun), DeviceTopology, RelativeTargetPort);
  }
  // HD(partition, start LBA, size in LBAs, signature, MBR type (1 MBR,
  // 2 GPT), signature type (0 none, 1 MBR id, 2 GUID)).
  DevicePathBuilder &HardDrive(uint32_t PartitionNumber, uint64_t Start, uint64_t Size,
                               const std::array<uint8_t, 16> &Signature, uint8_t MbrType, uint8_t SignatureType) {
    Payload P;
    P.U32(PartitionNumber).U64(Start).U64(Size).Raw(Signature.data(), 16);
    P.Bytes.push_back(MbrType);
    P.Bytes.push_back(SignatureType);
    return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, P.Bytes);
  }

  // Appends the nodes of Path up to its end node (or up to a malformed node).
  DevicePathBuilder &Append(const std::vector<uint8_t> &Path) { return Append(Path.data(), Path.size()); }
  DevicePathBuilder &Append(const DevicePathBuilder &Other) { return Append(Other.mBytes); }
  DevicePathBuilder &Append(const void *Path, size_t MaxBytes) {
    const auto *Bytes = static_cast<const uint8_t *>(Path);
    size_t Offset = 0;
    while (Offset + 4 <= MaxBytes) {
      size_t Length = size_t(Bytes[Offset + 2]) | (size_t(Bytes[Offset + 3]) << 8);
      if (Bytes[Offset] == END_DEVICE_PATH_TYPE || Length < 4 || Offset + Length > MaxBytes) break;
      mBytes.insert(mBytes.end(), Bytes + Offset, Bytes + Offset + Length);
      Offset += Length;
    }
    return *this;
  }

  // The path with its end-of-entire-path node.
  std::vector<uint8_t> End() const {
    std::vector<uint8_t> Out = mBytes;
    Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Out;
  }
  // The nodes so far, without an end node.
  const std::vector<uint8_t> &Bytes() const { return mBytes; }

 private:
  struct Payload {
    std::vector<uint8_t> Bytes;
    Payload &U16(uint16_t V) { return Le(V, 2); }
    Payload &U32(uint32_t V) { return Le(V, 4); }
    Payload &U64(uint64_t V) { return Le(V, 8); }
    Payload &Raw(const uint8_t *Data, size_t Size) {
      Bytes.insert(Bytes.end(), Data, Data + Size);
      return *this;
    }
    Payload &Le(uint64_t V, int Size) {
      for (int I = 0; I < Size; ++I) Bytes.push_back(static_cast<uint8_t>(V >> (8 * I)));
      return *this;
    }
  };
  static std::array<uint8_t, 8> BigEndian(uint64_t V) {
    std::array<uint8_t, 8> Out{};
    for (int I = 0; I < 8; ++I) Out[I] = static_cast<uint8_t>(V >> (8 * (7 - I)));
    return Out;
  }

  std::vector<uint8_t> mBytes;
};

// A readable form for test messages: "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
// nodes without a short name print as "Path(type,subtype,length)".
inline std::string DevicePathText(const void *Path, size_t MaxBytes = 0x10000) {
  const auto *B = static_cast<const uint8_t *>(Path);
  auto U16 = [B](size_t At) { return unsigned(B[At]) | unsigned(B[At + 1]) << 8; };
  auto U32 = [U16](size_t At) { return U16(At) | U16(At + 2) << 16; };
  std::string Out;
  size_t Offset = 0;
  char Text[96];
  while (Offset + 4 <= MaxBytes) {
    const size_t N = Offset;
    unsigned Length = U16(N + 2);
    if (B[N] == END_DEVICE_PATH_TYPE || Length < 4 || Offset + Length > MaxBytes) break;
    unsigned Kind = unsigned(B[N]) << 8 | B[N + 1];
    if (Kind == (ACPI_DEVICE_PATH << 8 | ACPI_DP) && Length == 12 && U32(N + 4) == EisaPnpId(0x0A03)) {
      std::snprintf(Text, sizeof Text, "PciRoot(0x%X)", U32(N + 8));
    } else if (Kind == (ACPI_DEVICE_PATH << 8 | ACPI_DP) && Length == 12 && U32(N + 4) == EisaPnpId(0x0A08)) {
      std::snprintf(Text, sizeof Text, "PcieRoot(0x%X)", U32(N + 8));
    } else if (Kind == (ACPI_DEVICE_PATH << 8 | ACPI_DP) && Length == 12) {
      std::snprintf(Text, sizeof Text, "Acpi(0x%X,0x%X)", U32(N + 4), U32(N + 8));
    } else if (Kind == (HARDWARE_DEVICE_PATH << 8 | HW_PCI_DP) && Length == 6) {
      std::snprintf(Text, sizeof Text, "Pci(0x%X,0x%X)", B[N + 5], B[N + 4]);
    } else if (Kind == (MESSAGING_DEVICE_PATH << 8 | MSG_SCSI_DP) && Length == 8) {
      std::snprintf(Text, sizeof Text, "Scsi(0x%X,0x%X)", U16(N + 4), U16(N + 6));
    } else if (Kind == (MESSAGING_DEVICE_PATH << 8 | MSG_USB_DP) && Length == 6) {
      std::snprintf(Text, sizeof Text, "USB(0x%X,0x%X)", B[N + 4], B[N + 5]);
    } else if (Kind == (MESSAGING_DEVICE_PATH << 8 | MSG_SATA_DP) && Length == 10) {
      std::snprintf(Text, sizeof Text, "Sata(0x%X,0x%X,0x%X)", U16(N + 4), U16(N + 6), U16(N + 8));
    } else if (Kind == (MESSAGING_DEVICE_PATH << 8 | MSG_NVME_NAMESPACE_DP) && Length == 16) {
      std::snprintf(Text, sizeof Text, "NVMe(0x%X)", U32(N + 4));
    } else if (Kind == (MESSAGING_DEVICE_PATH << 8 | MSG_SD_DP) && Length == 5) {
      std::snprintf(Text, sizeof Text, "SD(0x%X)", B[N + 4]);
    } else if (Kind == (MESSAGING_DEVICE_PATH << 8 | MSG_SASEX_DP) && Length == 24) {
      std::snprintf(Text, sizeof Text, "SasEx(0x%02X%02X%02X%02X%02X%02X%02X%02X)", B[N + 4], B[N + 5], B[N + 6],
                    B[N + 7], B[N + 8], B[N + 9], B[N + 10], B[N + 11]);
    } else if (Kind == (MEDIA_DEVICE_PATH << 8 | MEDIA_HARDDRIVE_DP) && Length == 42) {
      std::snprintf(Text, sizeof Text, "HD(%u)", U32(N + 4));
    } else {
      std::snprintf(Text, sizeof Text, "Path(%u,%u,%u)", B[N], B[N + 1], Length);
    }
    if (!Out.empty()) Out += '/';
    Out += Text;
    Offset += Length;
  }
  return Out;
}

inline std::string DevicePathText(const std::vector<uint8_t> &Path) { return DevicePathText(Path.data(), Path.size()); }

}  // namespace emu
