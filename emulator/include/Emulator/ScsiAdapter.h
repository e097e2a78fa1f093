// SPDX-License-Identifier: BSD-2-Clause-Patent
// A SCSI/SAS host adapter of the emulated server behind the Extended SCSI
// Pass Thru protocol, with the targets that answer on it.
//
// The adapter's handle carries Device Path, Extended SCSI Pass Thru and
// (unless configured otherwise) PCI I/O, as a controller driver leaves them
// on the controller's PCI handle. Targets answer the commands the disk
// discovery sends as SPC and SBC define them, from per-target data: standard
// INQUIRY, VPD pages 00h, 80h and B1h, READ CAPACITY (10) and (16). Anything
// else ends in CHECK CONDITION with ILLEGAL REQUEST sense data.
//
// A RAID logical drive is a target whose path (the adapter's path plus the
// node BuildDevicePath returns) also names a Block IO handle, as the
// platform's SCSI disk driver leaves one for each volume.
//
// Every protocol function calls Platform::ShouldFail first
// ("ScsiPassThru.PassThru", "ScsiPassThru.GetNextTargetLun",
// "ScsiPassThru.BuildDevicePath", ...); each target can also fail chosen
// commands on its own.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Emulator/BlockDevice.h"
#include "Emulator/PciFunction.h"
#include "Emulator/Platform.h"
#include "Protocol/ExtScsiPassThru.h"

namespace emu {

using ScsiTargetId = std::array<uint8_t, TARGET_MAX_BYTES>;

// A target ID whose first byte is Target and whose other bytes are zero.
ScsiTargetId MakeTargetId(uint8_t Target);
// A target ID whose first four bytes are Id, little-endian (an adapter's own ID).
ScsiTargetId TargetIdFromU32(uint32_t Id);

// The commands a target can be told to fail.
enum class ScsiCommand { StandardInquiry, VpdSupportedPages, VpdUnitSerial, VpdBlockCharacteristics,
                         ReadCapacity10, ReadCapacity16 };

struct ScsiTargetConfig {
  ScsiTargetId TargetId = MakeTargetId(0);
  uint64_t Lun = 0;
  uint8_t DeviceType = 0x00;  // 0x00 direct access, 0x0D enclosure services, ...
  uint8_t Qualifier = 0;
  uint8_t Version = 0x06;     // SPC-4
  // Texts as the device stores them: each is blank-padded to its field
  // (8, 16, 4 bytes) when shorter and cut when longer.
  std::string Vendor = "SEAGATE";
  std::string Product = "ST4000NM0023";
  std::string Revision = "0004";
  // The first 20 vendor-specific bytes (36..55), stored as given and
  // zero-padded; also the unit serial number of VPD page 80h.
  std::string Serial = "Z1Z0A1B2";
  uint64_t Blocks = 7814037168;  // number of logical blocks
  uint32_t BlockLength = 512;
  bool BlockCharacteristics = true;  // VPD page B1h present
  uint16_t RotationRate = 7200;      // B1h bytes 4..5
  uint8_t FormFactor = 2;            // B1h byte 7 bits 3..0
  std::set<ScsiCommand> FailingCommands;
  // Commands answered short: at most this many bytes of the answer arrive,
  // the rest of the caller's buffer is left as it was.
  std::map<ScsiCommand, uint32_t> ShortAnswers;
};

// One command as the adapter saw it.
struct ScsiCommandRecord {
  ScsiTargetId TargetId;
  uint64_t Lun;
  std::vector<uint8_t> Cdb;
  uint64_t Timeout;
  uint32_t InTransferLength;  // as requested
  uint32_t OutTransferLength;
  uint8_t DataDirection;
  bool BufferGiven;
  bool EventGiven;
  bool SenseGiven;
  EFI_TPL Tpl;  // the caller's task priority level
  EFI_STATUS Result;
};

enum class PciIoPlacement {
  AdapterHandle,  // PCI I/O on the adapter's own handle
  ParentHandle,   // on a separate handle whose path is a prefix of the adapter's
  None,           // nowhere on the adapter's path
};

struct ScsiAdapterConfig {
  // The adapter's complete device path, end node included.
  std::vector<uint8_t> DevicePath;
  bool InstallDevicePath = true;
  uint32_t AdapterId = 7;
  uint32_t Attributes = EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL;
  uint16_t PciVendorId = 0x1000;
  uint16_t PciDeviceId = 0x0097;
  PciIoPlacement PciIo = PciIoPlacement::AdapterHandle;
  // For ParentHandle: the PCI function's own path (end node included).
  std::vector<uint8_t> PciDevicePath;
  // BuildDevicePath answers a SasEx node (SAS address from the target ID)
  // instead of Scsi(target byte 0, LUN).
  bool SasNodes = false;
};

class ScsiAdapter {
 public:
  ScsiAdapter(Platform &Platform, ScsiAdapterConfig Config);
  ~ScsiAdapter();
  ScsiAdapter(const ScsiAdapter &) = delete;
  ScsiAdapter &operator=(const ScsiAdapter &) = delete;

  // Targets are listed by GetNextTargetLun in the order they were added.
  ScsiTargetConfig &AddTarget(ScsiTargetConfig Target);
  // A target that is also a RAID logical drive: a Block IO handle on the
  // adapter's path plus the target's node.
  ScsiTargetConfig &AddLogicalDrive(ScsiTargetConfig Target);

  EFI_HANDLE Handle() const { return mHandle; }
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru() { return &mInstance.Protocol; }
  EFI_EXT_SCSI_PASS_THRU_MODE &Mode() { return mMode; }
  const std::vector<uint8_t> &DevicePath() const { return mConfig.DevicePath; }
  // The device path of a target: the adapter's nodes, the target's node, an end node.
  std::vector<uint8_t> TargetDevicePath(const ScsiTargetId &Target, uint64_t Lun) const;
  PciFunction *Pci() { return mPci.get(); }
  const std::vector<ScsiCommandRecord> &Commands() const { return mCommands; }
  void ClearCommands() { mCommands.clear(); }

 private:
  struct Instance {
    EFI_EXT_SCSI_PASS_THRU_PROTOCOL Protocol;  // first, so This converts back
    ScsiAdapter *Owner;
  };
  static ScsiAdapter &OwnerOf(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This);
  static EFI_STATUS EFIAPI PassThruFn(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun,
                                      EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet, EFI_EVENT Event);
  static EFI_STATUS EFIAPI GetNextTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 **Target, UINT64 *Lun);
  static EFI_STATUS EFIAPI BuildDevicePath(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun,
                                           EFI_DEVICE_PATH_PROTOCOL **DevicePath);
  static EFI_STATUS EFIAPI GetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                        UINT8 **Target, UINT64 *Lun);
  static EFI_STATUS EFIAPI ResetChannel(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This);
  static EFI_STATUS EFIAPI ResetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun);
  static EFI_STATUS EFIAPI GetNextTarget(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 **Target);

  const ScsiTargetConfig *FindTarget(const UINT8 *Target, uint64_t Lun) const;
  std::vector<uint8_t> TargetNode(const ScsiTargetId &Target, uint64_t Lun) const;
  EFI_STATUS Execute(const ScsiTargetConfig &Target, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet);

  Platform &mPlatform;
  ScsiAdapterConfig mConfig;
  EFI_EXT_SCSI_PASS_THRU_MODE mMode{};
  Instance mInstance{};
  EFI_HANDLE mHandle = nullptr;
  std::unique_ptr<PciFunction> mPci;
  std::vector<std::unique_ptr<ScsiTargetConfig>> mTargets;  // stable addresses
  std::vector<std::unique_ptr<BlockDevice>> mLogicalDrives;
  std::vector<ScsiCommandRecord> mCommands;
};

}  // namespace emu
