// SPDX-License-Identifier: BSD-2-Clause-Patent
// Extended SCSI Pass Thru of an emulated adapter: mode, target/LUN
// enumeration, device-path nodes, and the request checks before a command
// reaches its target.
#include "Emulator/ScsiAdapter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Emulator/DevicePathBuilder.h"
#include "Protocol/DevicePath.h"
#include "ZeroDiskImage.h"

namespace emu {

// Emulates a SCSI adapter that offers Extended SCSI Pass Thru, optionally with PCI I/O on its own
// or a parent handle. Targets are registered with AddTarget, or with AddLogicalDrive, which also
// publishes a block device; their order of addition is the order of enumeration. Protocol calls
// recover the adapter from the protocol pointer, let the platform inject a failure, check
// arguments and look the target up by full ID and LUN. PassThruFn hands commands to Execute and
// logs them in mCommands. TargetNode makes the device-path nodes for building, matching and drive
// paths alike, which keeps the three consistent.
ScsiTargetId MakeTargetId(uint8_t Target) {
  ScsiTargetId Id{};
  Id[0] = Target;
  return Id;
}

// Least significant byte first, with the remaining ID bytes zero: 0x01020304 becomes 04 03 02 01
// 00 and so on. The zeros matter because lookups compare the whole ID.
ScsiTargetId TargetIdFromU32(uint32_t Id) {
  ScsiTargetId Out{};
  for (int I = 0; I < 4; ++I) Out[I] = static_cast<uint8_t>(Id >> (8 * I));
  return Out;
}

// Configuration errors detected here throw before the first install. The protocol table and mMode
// are filled before they are published, and the installed pointers refer into this object, so it
// must stay at one address.
ScsiAdapter::ScsiAdapter(Platform &Platform, ScsiAdapterConfig Config) : mPlatform(Platform), mConfig(std::move(Config)) {
  if (mConfig.DevicePath.size() < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    throw std::invalid_argument("SCSI adapter without a device path");
  }
  if (mConfig.PciIo == PciIoPlacement::ParentHandle && mConfig.PciDevicePath.empty()) {
    throw std::invalid_argument("PCI I/O on a parent handle needs that handle's path");
  }
  mMode.AdapterId = mConfig.AdapterId;
  mMode.Attributes = mConfig.Attributes;
  mMode.IoAlign = 0;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL &P = mInstance.Protocol;
  P.Mode = &mMode;
  P.PassThru = &ScsiAdapter::PassThruFn;
  P.GetNextTargetLun = &ScsiAdapter::GetNextTargetLun;
  P.BuildDevicePath = &ScsiAdapter::BuildDevicePath;
  P.GetTargetLun = &ScsiAdapter::GetTargetLun;
  P.ResetChannel = &ScsiAdapter::ResetChannel;
  P.ResetTargetLun = &ScsiAdapter::ResetTargetLun;
  P.GetNextTarget = &ScsiAdapter::GetNextTarget;
  mInstance.Owner = this;

  if (mConfig.InstallDevicePath) {
    mPlatform.InstallProtocol(&mHandle, gEfiDevicePathProtocolGuid, mConfig.DevicePath.data());
  }
  mPlatform.InstallProtocol(&mHandle, gEfiExtScsiPassThruProtocolGuid, &mInstance.Protocol);

  PciFunctionConfig Pci;
  Pci.VendorId = mConfig.PciVendorId;
  Pci.DeviceId = mConfig.PciDeviceId;
  // This has to follow the installs above, which supply mHandle. PCI I/O then joins the adapter's
  // handle, and the device path is not installed a second time there.
  if (mConfig.PciIo == PciIoPlacement::AdapterHandle) {
    Pci.Handle = mHandle;
    Pci.InstallDevicePath = false;
    Pci.DevicePath = mConfig.DevicePath;
    mPci = std::make_unique<PciFunction>(mPlatform, std::move(Pci));
  } else if (mConfig.PciIo == PciIoPlacement::ParentHandle) {
    Pci.DevicePath = mConfig.PciDevicePath;
    mPci = std::make_unique<PciFunction>(mPlatform, std::move(Pci));
  }
}

// Teardown runs opposite to setup: drives and the PCI function go first, because the latter may
// sit on mHandle, and the adapter's own protocols go last.
ScsiAdapter::~ScsiAdapter() {
  mLogicalDrives.clear();
  mPci.reset();
  mPlatform.UninstallProtocol(mHandle, gEfiExtScsiPassThruProtocolGuid);
  if (mConfig.InstallDevicePath) mPlatform.UninstallProtocol(mHandle, gEfiDevicePathProtocolGuid);
}

// The ID and LUN pair must be unique, since lookups and enumeration identify a target by it.
// Targets are held through unique_ptr, so the returned reference stays valid when later additions
// grow the vector.
ScsiTargetConfig &ScsiAdapter::AddTarget(ScsiTargetConfig Target) {
  if (FindTarget(Target.TargetId.data(), Target.Lun) != nullptr) {
    throw std::invalid_argument("target/LUN added twice");
  }
  mTargets.push_back(std::make_unique<ScsiTargetConfig>(std::move(Target)));
  return *mTargets.back();
}

ScsiTargetConfig &ScsiAdapter::AddLogicalDrive(ScsiTargetConfig Target) {
  ScsiTargetConfig &Added = AddTarget(std::move(Target));
  BlockDeviceConfig Volume;
  // The image has at least one block, so a target with Blocks 0 and BlockLength 512 gets 512
  // bytes. The size is worked out once, here; changing Blocks through the returned reference later
  // does not resize the image.
  Volume.Image = std::make_shared<ZeroDiskImage>(std::max<uint64_t>(Added.Blocks, 1) * Added.BlockLength);
  Volume.BlockSize = Added.BlockLength;
  Volume.DevicePath = TargetDevicePath(Added.TargetId, Added.Lun);
  mLogicalDrives.push_back(std::make_unique<BlockDevice>(mPlatform, std::move(Volume)));
  return Added;
}

// Used by BuildDevicePath, GetTargetLun and TargetDevicePath, so a change of format here reaches
// all three together.
std::vector<uint8_t> ScsiAdapter::TargetNode(const ScsiTargetId &Target, uint64_t Lun) const {
  DevicePathBuilder Node;
  if (mConfig.SasNodes) {
    std::array<uint8_t, 8> Address{};
    std::array<uint8_t, 8> LunBytes{};
    // The SAS address is the first 8 bytes of the target ID, and the LUN is laid out lowest byte
    // first: LUN 0x0102 gives 02 01 followed by six zeros.
    std::copy_n(Target.begin(), 8, Address.begin());
    for (int I = 0; I < 8; ++I) LunBytes[I] = static_cast<uint8_t>(Lun >> (8 * I));
    Node.SasEx(Address, LunBytes, 0x0002, 0);
  } else {
    // The parallel SCSI node carries the first ID byte and the low 16 bits of the LUN.
    Node.Scsi(Target[0], static_cast<uint16_t>(Lun));
  }
  return Node.Bytes();
}

std::vector<uint8_t> ScsiAdapter::TargetDevicePath(const ScsiTargetId &Target, uint64_t Lun) const {
  DevicePathBuilder Path(mConfig.DevicePath);
  std::vector<uint8_t> Node = TargetNode(Target, Lun);
  Path.Append(Node.data(), Node.size());
  return Path.End();
}

ScsiAdapter &ScsiAdapter::OwnerOf(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This) {
  return *reinterpret_cast<Instance *>(This)->Owner;
}

// Compares all TARGET_MAX_BYTES of the ID, so Target must point to that many readable bytes.
// Returns nullptr when no target has both the ID and the LUN.
const ScsiTargetConfig *ScsiAdapter::FindTarget(const UINT8 *Target, uint64_t Lun) const {
  for (const auto &T : mTargets) {
    if (T->Lun == Lun && std::memcmp(T->TargetId.data(), Target, TARGET_MAX_BYTES) == 0) return T.get();
  }
  return nullptr;
}

EFI_STATUS EFIAPI ScsiAdapter::PassThruFn(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun,
                                          EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet, EFI_EVENT Event) {
  ScsiAdapter &Self = OwnerOf(This);
  EFI_STATUS Status;
  if (Self.mPlatform.ShouldFail("ScsiPassThru.PassThru", &Status)) return Status;
  // Calls turned away here, like injected failures, leave no entry in mCommands. Requests that get
  // past this point are logged whatever their outcome.
  if (Target == nullptr || Packet == nullptr || Packet->Cdb == nullptr) return EFI_INVALID_PARAMETER;

  // The request is captured before it is carried out, because the packet's fields double as
  // outputs: the time-out branch below, for one, clears InTransferLength. The log thus keeps the
  // lengths the caller asked for.
  ScsiCommandRecord Record{};
  std::memcpy(Record.TargetId.data(), Target, TARGET_MAX_BYTES);
  Record.Lun = Lun;
  const auto *Cdb = static_cast<const uint8_t *>(Packet->Cdb);
  Record.Cdb.assign(Cdb, Cdb + Packet->CdbLength);
  Record.Timeout = Packet->Timeout;
  Record.InTransferLength = Packet->InTransferLength;
  Record.OutTransferLength = Packet->OutTransferLength;
  Record.DataDirection = Packet->DataDirection;
  // Refers to the input buffer alone; an output buffer does not set it.
  Record.BufferGiven = Packet->InDataBuffer != nullptr;
  Record.EventGiven = Event != nullptr;
  Record.SenseGiven = Packet->SenseData != nullptr;
  Record.Tpl = Self.mPlatform.CurrentTpl();

  const ScsiTargetConfig *Device = Self.FindTarget(Target, Lun);
  // A malformed request is reported ahead of a missing target, so a bad packet to an absent target
  // gives EFI_INVALID_PARAMETER, not EFI_TIMEOUT. The status is set rather than returned so that
  // the request still reaches the log.
  if (Packet->CdbLength == 0 || Packet->DataDirection > EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL ||
      (Packet->InTransferLength != 0 && Packet->InDataBuffer == nullptr) ||
      (Packet->OutTransferLength != 0 && Packet->OutDataBuffer == nullptr)) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Device == nullptr) {
    // Nothing answers the selection.
    Packet->HostAdapterStatus = 0x09;  // selection time-out
    Packet->TargetStatus = 0;
    Packet->InTransferLength = 0;
    Packet->SenseDataLength = 0;
    Status = EFI_TIMEOUT;
  } else {
    // Without the non-blocking attribute the Event is ignored and the call blocks.
    Status = Self.Execute(*Device, Packet);
  }
  Record.Result = Status;
  Self.mCommands.push_back(std::move(Record));
  return Status;
}

// Steps through the ID and LUN pairs in the order added, keeping no position between calls: the
// caller's last pair is the cursor. With targets (1,0), (1,1), (2,0), an ID of all 0xFF yields
// (1,0), passing that back yields (1,1), and after (2,0) comes EFI_NOT_FOUND.
EFI_STATUS EFIAPI ScsiAdapter::GetNextTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 **Target, UINT64 *Lun) {
  ScsiAdapter &Self = OwnerOf(This);
  EFI_STATUS Status;
  if (Self.mPlatform.ShouldFail("ScsiPassThru.GetNextTargetLun", &Status)) return Status;
  if (Target == nullptr || *Target == nullptr || Lun == nullptr) return EFI_INVALID_PARAMETER;

  size_t Next = 0;
  // An ID of all 0xFF asks for the first entry; *Lun is then not read and may be uninitialized.
  const bool First = std::all_of(*Target, *Target + TARGET_MAX_BYTES, [](UINT8 B) { return B == 0xFF; });
  if (!First) {
    auto It = std::find_if(Self.mTargets.begin(), Self.mTargets.end(), [&](const auto &T) {
      return T->Lun == *Lun && std::memcmp(T->TargetId.data(), *Target, TARGET_MAX_BYTES) == 0;
    });
    // A pair that was not added cannot serve as a cursor, which is told apart from reaching the
    // end.
    if (It == Self.mTargets.end()) return EFI_INVALID_PARAMETER;
    Next = static_cast<size_t>(It - Self.mTargets.begin()) + 1;
  }
  if (Next >= Self.mTargets.size()) return EFI_NOT_FOUND;
  std::memcpy(*Target, Self.mTargets[Next]->TargetId.data(), TARGET_MAX_BYTES);
  *Lun = Self.mTargets[Next]->Lun;
  return EFI_SUCCESS;
}

// Works as GetNextTargetLun does but skips further LUNs of a target: (1,0), (1,1), (2,0) yields
// target 1, then 2, then EFI_NOT_FOUND.
EFI_STATUS EFIAPI ScsiAdapter::GetNextTarget(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 **Target) {
  ScsiAdapter &Self = OwnerOf(This);
  EFI_STATUS Status;
  if (Self.mPlatform.ShouldFail("ScsiPassThru.GetNextTarget", &Status)) return Status;
  if (Target == nullptr || *Target == nullptr) return EFI_INVALID_PARAMETER;
  // Distinct target IDs in the order of their first LUN.
  std::vector<ScsiTargetId> Ids;
  for (const auto &T : Self.mTargets) {
    // The linear search keeps first-seen order, which sorting the IDs to drop duplicates would
    // lose.
    if (std::find(Ids.begin(), Ids.end(), T->TargetId) == Ids.end()) Ids.push_back(T->TargetId);
  }
  size_t Next = 0;
  const bool First = std::all_of(*Target, *Target + TARGET_MAX_BYTES, [](UINT8 B) { return B == 0xFF; });
  if (!First) {
    auto It = std::find_if(Ids.begin(), Ids.end(),
                           [&](const ScsiTargetId &Id) { return std::memcmp(Id.data(), *Target, TARGET_MAX_BYTES) == 0; });
    if (It == Ids.end()) return EFI_INVALID_PARAMETER;
    Next = static_cast<size_t>(It - Ids.begin()) + 1;
  }
  if (Next >= Ids.size()) return EFI_NOT_FOUND;
  std::memcpy(*Target, Ids[Next].data(), TARGET_MAX_BYTES);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScsiAdapter::BuildDevicePath(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun,
                                               EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  ScsiAdapter &Self = OwnerOf(This);
  EFI_STATUS Status;
  if (Self.mPlatform.ShouldFail("ScsiPassThru.BuildDevicePath", &Status)) return Status;
  if (Target == nullptr || DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  // An unknown target gives EFI_NOT_FOUND here, while ResetTargetLun answers EFI_INVALID_PARAMETER
  // for the same case.
  if (Self.FindTarget(Target, Lun) == nullptr) return EFI_NOT_FOUND;
  ScsiTargetId Id;
  std::memcpy(Id.data(), Target, TARGET_MAX_BYTES);
  std::vector<uint8_t> Node = Self.TargetNode(Id, Lun);
  // The caller owns the node and frees it with FreePool, so it comes from the pool.
  void *Block = nullptr;
  Status = Self.mPlatform.SystemTable()->BootServices->AllocatePool(EfiBootServicesData, Node.size(), &Block);
  // A failed allocation is reported as EFI_OUT_OF_RESOURCES whatever its own code, and *DevicePath
  // is left unwritten.
  if (EFI_ERROR(Status)) return EFI_OUT_OF_RESOURCES;
  std::memcpy(Block, Node.data(), Node.size());
  *DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Block);
  return EFI_SUCCESS;
}

// The reverse of BuildDevicePath: it rebuilds the node of each target in turn and compares bytes,
// so no node parsing is needed. The first match wins, and whatever follows that node in the path
// is ignored.
EFI_STATUS EFIAPI ScsiAdapter::GetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                            UINT8 **Target, UINT64 *Lun) {
  ScsiAdapter &Self = OwnerOf(This);
  EFI_STATUS Status;
  if (Self.mPlatform.ShouldFail("ScsiPassThru.GetTargetLun", &Status)) return Status;
  if (DevicePath == nullptr || Target == nullptr || *Target == nullptr || Lun == nullptr) return EFI_INVALID_PARAMETER;
  const auto *Node = reinterpret_cast<const uint8_t *>(DevicePath);
  for (const auto &T : Self.mTargets) {
    std::vector<uint8_t> Expected = Self.TargetNode(T->TargetId, T->Lun);
    // The first 4 bytes are the node header with type, subtype and length. Comparing them first
    // means the full comparison runs only when the caller's node claims the expected length, so a
    // shorter node is not read past its end.
    if (std::memcmp(Node, Expected.data(), 4) == 0 && std::memcmp(Node, Expected.data(), Expected.size()) == 0) {
      std::memcpy(*Target, T->TargetId.data(), TARGET_MAX_BYTES);
      *Lun = T->Lun;
      return EFI_SUCCESS;
    }
  }
  // A messaging node that matches no target is EFI_NOT_FOUND; a node of another type is
  // EFI_UNSUPPORTED.
  return Node[0] == MESSAGING_DEVICE_PATH ? EFI_NOT_FOUND : EFI_UNSUPPORTED;
}

// Changes no state: targets and the command log stay as they were, and success is reported unless
// a failure is injected.
EFI_STATUS EFIAPI ScsiAdapter::ResetChannel(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This) {
  EFI_STATUS Status;
  if (OwnerOf(This).mPlatform.ShouldFail("ScsiPassThru.ResetChannel", &Status)) return Status;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScsiAdapter::ResetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun) {
  ScsiAdapter &Self = OwnerOf(This);
  EFI_STATUS Status;
  if (Self.mPlatform.ShouldFail("ScsiPassThru.ResetTargetLun", &Status)) return Status;
  if (Target == nullptr) return EFI_INVALID_PARAMETER;
  // The lookup result decides the status and nothing is reset in the target.
  return Self.FindTarget(Target, Lun) != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

}  // namespace emu
