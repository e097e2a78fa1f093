// SPDX-License-Identifier: BSD-2-Clause-Patent
// An emulated server as a scenario describes it, checked and complete: every
// value a reader did not find is the documented default of examples/README.md,
// every file it names exists. Building the server (EmulatedServer) and
// producing generated inputs (InputCache) work from this alone; emuboot reads
// it from a scenario file, tests and fuzz targets fill it in code.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Emulator/DiskInfoDevice.h"
#include "Emulator/ScsiAdapter.h"
#include "Uefi/UefiBaseType.h"

namespace emu::server {

struct PciAddress {
  uint32_t RootUid = 0;
  uint8_t Device = 0;
  uint8_t Function = 0;
};

// A GPT made by sgdisk from a partition list; every GUID fixed, so the same
// description always gives the same bytes.
struct PartitionSpec {
  uint32_t Number = 0;
  uint64_t StartLba = 0;  // 0: the first free, aligned sector
  uint64_t SizeMiB = 0;   // 0: the rest of the disk
  std::string TypeCode;   // sgdisk's 4-hex-digit type code, e.g. EF00
  std::string Name;
  std::string Guid;
};

struct ImageSpec {
  enum class Source { None, File, Generated } From = Source::None;
  std::string File;  // Source::File: the image to open (read only)
  uint64_t SizeMiB = 0;
  std::string DiskGuid;
  std::vector<PartitionSpec> Partitions;
  uint32_t BlockSize = 512;
  std::string Where;  // "file: key path", for messages about this image
};

// Where the bytes of a variable come from.
struct DataSource {
  enum class Kind { Hex, File, X509Lists, Sha256List, BootOrder } From = Kind::Hex;
  std::vector<uint8_t> Bytes;           // Hex; BootOrder (already encoded)
  std::string File;                     // File
  std::vector<std::string> Names;       // X509Lists: one self-signed certificate each; Sha256List: texts hashed
  EFI_GUID Owner{};                     // signature owner of generated lists
  std::string Where;
};

struct VariableSpec {
  std::u16string Name;
  std::string DisplayName;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  DataSource Data;
};

struct TpmPolicySpec {
  uint8_t PhAuthDigestSize = 1;
  uint8_t PhRandomization = 1;
};

struct TpmInfoSpec {
  uint32_t Manufacturer = 0;
  uint16_t VersionMajor = 0;
  uint16_t VersionMinor = 0;
  uint8_t InfoByte = 0;
  EFI_STATUS QueryStatus = 0;
};

struct PlatformSpec {
  std::map<uint32_t, uint8_t> Pcd8;
  std::optional<VariableSpec> Setup;      // absent: no Setup variable at all
  std::optional<uint8_t> SetupHashPolicy; // byte 52 as written (for the summary)
  std::optional<TpmPolicySpec> TpmPolicy; // absent: the protocol is not installed
  std::optional<TpmInfoSpec> TpmInfo;
  std::optional<VariableSpec> PcrBitmap;
};

// A RAID volume: a target that also carries Block IO over zeros.
struct LogicalDriveSpec {
  emu::ScsiTargetConfig Target;
};

struct ScsiAdapterSpec {
  std::string Name;
  PciAddress Pci;
  emu::ScsiAdapterConfig Config;  // everything but the device path
  std::vector<emu::ScsiTargetConfig> Targets;
  std::vector<LogicalDriveSpec> LogicalDrives;
};

struct RaidSpec {
  int OnAdapter = -1;  // index into ScsiAdapters; -1: a handle of its own
  std::map<uint8_t, uint8_t> Slots;          // target number -> slot number
  std::map<uint8_t, EFI_STATUS> Failures;    // target number -> status of its queries
};

struct SataDiskSpec {
  uint16_t Port = 0;
  uint16_t PortMultiplierPort = 0xFFFF;
  emu::AtaIdentifyData Identify;
  EFI_STATUS IdentifyStatus = 0;
  uint32_t IdeChannel = 0;
  uint32_t IdeDevice = 0;
  std::string Model, Serial, Firmware;  // as given, for the summary
  ImageSpec Image;
};

struct SataControllerSpec {
  PciAddress Pci;
  uint16_t VendorId = 0x8086;
  uint16_t DeviceId = 0xA182;
  bool PciIo = true;
  std::vector<SataDiskSpec> Disks;
};

struct NvmeSpec {
  PciAddress Pci;
  uint32_t Namespace = 1;
  uint64_t Eui64 = 0;
  ImageSpec Image;
};

struct UsbSpec {
  PciAddress Pci;
  uint8_t Port = 0;
  uint8_t Interface = 0;
  ImageSpec Image;
};

// A disk with Block IO and a device path only (no controller, no Disk Info).
struct PlainDiskSpec {
  std::vector<uint8_t> DevicePath;
  ImageSpec Image;
};

struct StorageSpec {
  std::vector<ScsiAdapterSpec> ScsiAdapters;
  std::optional<RaidSpec> Raid;  // absent: no DCMD pass-through
  std::vector<SataControllerSpec> SataControllers;
  std::vector<NvmeSpec> Nvme;
  std::vector<UsbSpec> Usb;
  std::vector<PlainDiskSpec> PlainDisks;
};

struct BmcSpec {
  bool Present = true;
  unsigned FailFirstSends = 0;
  EFI_STATUS FailStatus = 0;
  uint8_t CompletionCode = 0;
};

struct TpmSpec {
  bool Present = true;
  std::string StateFile;  // resolved; empty: <work>/tpm-state.bin
  std::optional<uint32_t> ManufacturerOverride;
  size_t EventLogCapacity = 64 * 1024;
};

struct BootSpec {
  std::vector<std::string> Order = {"Dravik", "Corvane"};
  // Install the trigger protocol after the drivers have loaded (another
  // discovery pass); the default when Corvane loads first.
  bool TriggerAfterDrivers = false;
};

struct Scenario {
  std::string File;  // as given on the command line
  std::vector<std::string> Chain;
  std::string Name;
  std::string Description;
  PlatformSpec Platform;
  std::vector<VariableSpec> Variables;
  StorageSpec Storage;
  BmcSpec Bmc;
  TpmSpec Tpm;
  BootSpec Boot;
};

// Registry-form GUID text (8BE4DF61-93CA-11D2-AA0D-00E098032B8C) both ways.
bool ParseGuid(const std::string &Text, EFI_GUID *Guid);
std::string GuidText(const EFI_GUID &Guid);

}  // namespace emu::server
