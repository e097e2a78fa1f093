// SPDX-License-Identifier: BSD-2-Clause-Patent
// The "storage" section: SCSI/SAS adapters with their targets and RAID
// logical drives, the RAID controller's slot map, SATA controllers with
// their disks' IDENTIFY fields, NVMe and USB devices.
#include "ScenarioReader.h"
#include "ScenarioValues.h"

namespace emuboot {
namespace {

struct CommandName {
  const char *Name;
  emu::ScsiCommand Command;
};
// Keep these names in step with the Choice list in ReadTargetFields: a name accepted there but
// absent here would be dropped without a message.
const CommandName kCommands[] = {
    {"inquiry", emu::ScsiCommand::StandardInquiry},
    {"vpd_supported_pages", emu::ScsiCommand::VpdSupportedPages},
    {"vpd_unit_serial", emu::ScsiCommand::VpdUnitSerial},
    {"vpd_block_characteristics", emu::ScsiCommand::VpdBlockCharacteristics},
    {"read_capacity_10", emu::ScsiCommand::ReadCapacity10},
    {"read_capacity_16", emu::ScsiCommand::ReadCapacity16},
};

// The keys ReadTargetFields understands, kept as a macro so that they expand inside the braces of
// an Object call. Targets and logical drives share the list, and a key added to the reader must be
// added here or it will be rejected.
#define TARGET_KEYS                                                                                              \
  "target", "lun", "device_type", "qualifier", "version", "vendor", "product", "revision", "serial", "blocks", \
      "block_length", "block_characteristics", "rotation_rate", "form_factor", "failing_commands"

// Reads the fields that targets and logical drives have in common. It does not check for unknown
// keys, so the caller has to call Object with TARGET_KEYS first. Only "target" and "serial" are
// required; the others keep the defaults of ScsiTargetConfig.
emu::ScsiTargetConfig ReadTargetFields(const JsonCursor &Cursor) {
  emu::ScsiTargetConfig T;
  T.TargetId = emu::MakeTargetId(static_cast<uint8_t>(Cursor.Field("target").Unsigned(0xFF)));
  T.Serial = Cursor.Field("serial").String(20);
  if (auto V = Cursor.Optional("lun")) T.Lun = V->Unsigned(UINT64_MAX);
  // Device type and qualifier share the first byte of SCSI INQUIRY data, five bits for the type
  // and three for the qualifier, hence the limits 0x1F and 7.
  if (auto V = Cursor.Optional("device_type")) T.DeviceType = static_cast<uint8_t>(V->Unsigned(0x1F));
  if (auto V = Cursor.Optional("qualifier")) T.Qualifier = static_cast<uint8_t>(V->Unsigned(7));
  if (auto V = Cursor.Optional("version")) T.Version = static_cast<uint8_t>(V->Unsigned(0xFF));
  // The limits 8, 16 and 4 are the widths of the vendor, product and revision fields in standard
  // INQUIRY data.
  if (auto V = Cursor.Optional("vendor")) T.Vendor = V->String(8);
  if (auto V = Cursor.Optional("product")) T.Product = V->String(16);
  if (auto V = Cursor.Optional("revision")) T.Revision = V->String(4);
  // The second argument is the lower bound: a target has at least one block, and a block at least
  // one byte.
  if (auto V = Cursor.Optional("blocks")) T.Blocks = V->Unsigned(UINT64_MAX, 1);
  if (auto V = Cursor.Optional("block_length")) T.BlockLength = static_cast<uint32_t>(V->Unsigned(1 << 20, 1));
  if (auto V = Cursor.Optional("block_characteristics")) T.BlockCharacteristics = V->Bool();
  if (auto V = Cursor.Optional("rotation_rate")) T.RotationRate = static_cast<uint16_t>(V->Unsigned(0xFFFF));
  if (auto V = Cursor.Optional("form_factor")) T.FormFactor = static_cast<uint8_t>(V->Unsigned(15));
  if (auto V = Cursor.Optional("failing_commands")) {
    for (const JsonCursor &C : V->Elements()) {
      std::string Name = C.Choice({"inquiry", "vpd_supported_pages", "vpd_unit_serial", "vpd_block_characteristics",
                                   "read_capacity_10", "read_capacity_16"});
      for (const CommandName &K : kCommands) {
        if (Name == K.Name) T.FailingCommands.insert(K.Command);
      }
    }
  }
  return T;
}

// Reads one adapter with its targets and logical drives. Number is the adapter's position in the
// list, counted from 0, and is used only for the default name.
ScsiAdapterSpec ReadAdapter(const JsonCursor &Cursor, size_t Number) {
  Cursor.Object({"name", "pci", "pci_vendor", "pci_device", "pci_io", "attributes", "adapter_id", "sas_nodes",
                 "targets", "logical_drives"});
  ScsiAdapterSpec A;
  // Named adapters count as well, so an unnamed third adapter is SCSI2 whatever the first two are
  // called.
  A.Name = Cursor.Has("name") ? Cursor.Field("name").String(32) : "SCSI" + std::to_string(Number);
  A.Pci = ReadPciAddress(Cursor.Field("pci"));
  if (auto V = Cursor.Optional("pci_vendor")) A.Config.PciVendorId = static_cast<uint16_t>(V->Unsigned(0xFFFF));
  if (auto V = Cursor.Optional("pci_device")) A.Config.PciDeviceId = static_cast<uint16_t>(V->Unsigned(0xFFFF));
  if (auto V = Cursor.Optional("pci_io")) {
    std::string Where = V->Choice({"adapter", "none"});
    A.Config.PciIo = Where == "adapter" ? emu::PciIoPlacement::AdapterHandle : emu::PciIoPlacement::None;
  }
  if (auto V = Cursor.Optional("attributes")) A.Config.Attributes = static_cast<uint32_t>(V->Unsigned(0xFFFFFFFF));
  if (auto V = Cursor.Optional("adapter_id")) A.Config.AdapterId = static_cast<uint32_t>(V->Unsigned(0xFFFFFFFF));
  if (auto V = Cursor.Optional("sas_nodes")) A.Config.SasNodes = V->Bool();
  if (auto Targets = Cursor.Optional("targets")) {
    for (const JsonCursor &T : Targets->Elements(256)) {
      // Checked here because ReadTargetFields leaves unknown keys to its caller.
      T.Object({TARGET_KEYS});
      A.Targets.push_back(ReadTargetFields(T));
    }
  }
  if (auto Drives = Cursor.Optional("logical_drives")) {
    for (const JsonCursor &D : Drives->Elements(64)) {
      // The adapter model backs a logical drive with zeros; no image to give.
      D.Object({TARGET_KEYS});
      LogicalDriveSpec L;
      L.Target = ReadTargetFields(D);
      A.LogicalDrives.push_back(std::move(L));
    }
  }
  return A;
}

// Reads the controller's two maps, both keyed by target number: the slot of a target, and the
// status with which a target fails. AdapterCount must be the final number of SCSI adapters, since
// "on_adapter" is checked against it.
RaidSpec ReadRaid(const JsonCursor &Cursor, size_t AdapterCount) {
  Cursor.Object({"on_adapter", "slots", "failing_targets"});
  RaidSpec R;
  if (auto V = Cursor.Optional("on_adapter")) {
    // Needed before the next line, where AdapterCount - 1 would wrap round to a huge limit for a
    // count of 0. With two adapters the accepted values are 0 and 1.
    if (AdapterCount == 0) V->Fail("there is no SCSI adapter to carry the pass-through");
    R.OnAdapter = static_cast<int>(V->Unsigned(AdapterCount - 1));
  }
  auto TargetKey = [](const JsonCursor &Value, const std::string &Key) {
    // JSON keys are text, so the number is checked by hand. Three digits at most means stoul below
    // cannot throw; "255" passes, "256" does not, and "007" means target 7.
    bool Digits = !Key.empty() && Key.size() <= 3;
    for (char C : Key) Digits = Digits && C >= '0' && C <= '9';
    if (!Digits || std::stoul(Key) > 255) Value.Fail("expected a target number from 0 to 255 as the key");
    return static_cast<uint8_t>(std::stoul(Key));
  };
  if (auto Slots = Cursor.Optional("slots")) {
    for (const auto &[Key, Value] : Slots->Members()) R.Slots[TargetKey(Value, Key)] = static_cast<uint8_t>(Value.Unsigned(0xFF));
  }
  if (auto Failing = Cursor.Optional("failing_targets")) {
    for (const auto &[Key, Value] : Failing->Members()) R.Failures[TargetKey(Value, Key)] = ReadStatus(Value);
  }
  return R;
}

// Reads one disk into two forms: plain fields such as D.Serial, and the IDENTIFY data built from
// them. A new key that appears in IDENTIFY data has to be passed on to D.Identify too.
SataDiskSpec ReadSataDisk(const JsonCursor &Cursor) {
  Cursor.Object({"port", "port_multiplier_port", "model", "serial", "firmware", "sectors", "lba48", "rotation_rate",
                 "form_factor", "ata_device", "identify_status", "ide_channel", "ide_device", "image"});
  SataDiskSpec D;
  D.Port = static_cast<uint16_t>(Cursor.Field("port").Unsigned(0xFFFF));
  if (auto V = Cursor.Optional("port_multiplier_port")) D.PortMultiplierPort = static_cast<uint16_t>(V->Unsigned(0xFFFF));
  // The limits of 20, 40 and 8 characters for serial, model and firmware are the widths of those
  // strings in ATA IDENTIFY data.
  D.Serial = Cursor.Field("serial").String(20);
  if (auto V = Cursor.Optional("model")) D.Model = V->String(40);
  if (auto V = Cursor.Optional("firmware")) D.Firmware = V->String(8);
  // Held in locals because the builder takes the sector count and the LBA48 flag in one call, so
  // both keys must be read before it.
  uint64_t Sectors = 0;
  bool Lba48 = true;
  // The largest value that fits in 48 bits, the width of an LBA48 sector count.
  if (auto V = Cursor.Optional("sectors")) Sectors = V->Unsigned((1ull << 48) - 1);
  if (auto V = Cursor.Optional("lba48")) Lba48 = V->Bool();
  // Runs whether or not the optional keys were given, so the IDENTIFY strings agree with the
  // fields of D, defaults included. It must follow the reads above.
  D.Identify.Serial(D.Serial).Model(D.Model).Firmware(D.Firmware).Sectors(Sectors, Lba48);
  if (auto V = Cursor.Optional("rotation_rate")) D.Identify.RotationRate(static_cast<uint16_t>(V->Unsigned(0xFFFF)));
  if (auto V = Cursor.Optional("form_factor")) D.Identify.FormFactor(static_cast<uint8_t>(V->Unsigned(15)));
  // Bit 15 of IDENTIFY word 0 is clear for an ATA device, so "ata_device": false sets it. The OR
  // keeps the other bits: 0x0040 would become 0x8040. When the key is true or absent, the word
  // stays as built.
  if (auto V = Cursor.Optional("ata_device"); V && !V->Bool()) D.Identify.SetWord(0, D.Identify.Word(0) | 0x8000);
  if (auto V = Cursor.Optional("identify_status")) D.IdentifyStatus = ReadStatus(*V);
  if (auto V = Cursor.Optional("ide_channel")) D.IdeChannel = static_cast<uint32_t>(V->Unsigned(0xFFFFFFFF));
  if (auto V = Cursor.Optional("ide_device")) D.IdeDevice = static_cast<uint32_t>(V->Unsigned(0xFFFFFFFF));
  if (auto V = Cursor.Optional("image")) D.Image = ReadImage(*V);
  return D;
}

SataControllerSpec ReadSataController(const JsonCursor &Cursor) {
  Cursor.Object({"pci", "pci_vendor", "pci_device", "pci_io", "disks"});
  SataControllerSpec C;
  C.Pci = ReadPciAddress(Cursor.Field("pci"));
  if (auto V = Cursor.Optional("pci_vendor")) C.VendorId = static_cast<uint16_t>(V->Unsigned(0xFFFF));
  if (auto V = Cursor.Optional("pci_device")) C.DeviceId = static_cast<uint16_t>(V->Unsigned(0xFFFF));
  // A plain boolean here, unlike the "pci_io" of a SCSI adapter, which takes "adapter" or "none".
  if (auto V = Cursor.Optional("pci_io")) C.PciIo = V->Bool();
  if (auto Disks = Cursor.Optional("disks")) {
    for (const JsonCursor &D : Disks->Elements(64)) C.Disks.push_back(ReadSataDisk(D));
  }
  return C;
}

NvmeSpec ReadNvme(const JsonCursor &Cursor) {
  Cursor.Object({"pci", "namespace", "eui64", "image"});
  NvmeSpec N;
  N.Pci = ReadPciAddress(Cursor.Field("pci"));
  // The lower bound is 1 because NVMe numbers namespaces from 1.
  if (auto V = Cursor.Optional("namespace")) N.Namespace = static_cast<uint32_t>(V->Unsigned(0xFFFFFFFF, 1));
  // The identifier is read as one 64-bit number, so the full range is allowed.
  if (auto V = Cursor.Optional("eui64")) N.Eui64 = V->Unsigned(UINT64_MAX);
  if (auto V = Cursor.Optional("image")) N.Image = ReadImage(*V);
  return N;
}

UsbSpec ReadUsb(const JsonCursor &Cursor) {
  Cursor.Object({"pci", "port", "interface", "image"});
  UsbSpec U;
  U.Pci = ReadPciAddress(Cursor.Field("pci"));
  U.Port = static_cast<uint8_t>(Cursor.Field("port").Unsigned(0xFF));
  if (auto V = Cursor.Optional("interface")) U.Interface = static_cast<uint8_t>(V->Unsigned(0xFF));
  if (auto V = Cursor.Optional("image")) U.Image = ReadImage(*V);
  return U;
}

}  // namespace

// Reads the device lists in a fixed order, each keeping the order of the file. An absent list
// leaves that kind of device out, and each list has its own upper limit on entries.
StorageSpec ReadStorageSection(const JsonCursor &Cursor) {
  Cursor.Object({"scsi_adapters", "raid", "sata_controllers", "nvme", "usb"});
  StorageSpec Out;
  if (auto V = Cursor.Optional("scsi_adapters")) {
    // The size is taken before the new adapter is appended, so the adapters are numbered 0, 1, 2
    // and so on.
    for (const JsonCursor &A : V->Elements(16)) Out.ScsiAdapters.push_back(ReadAdapter(A, Out.ScsiAdapters.size()));
  }
  // Has to follow the adapters, whose count limits "on_adapter"; read earlier, the count would be
  // 0 and any "on_adapter" would be refused. A null "raid" means the same as an absent one.
  if (auto V = Cursor.Optional("raid"); V && !V->IsNull()) Out.Raid = ReadRaid(*V, Out.ScsiAdapters.size());
  if (auto V = Cursor.Optional("sata_controllers")) {
    for (const JsonCursor &C : V->Elements(16)) Out.SataControllers.push_back(ReadSataController(C));
  }
  if (auto V = Cursor.Optional("nvme")) {
    for (const JsonCursor &N : V->Elements(32)) Out.Nvme.push_back(ReadNvme(N));
  }
  if (auto V = Cursor.Optional("usb")) {
    for (const JsonCursor &U : V->Elements(32)) Out.Usb.push_back(ReadUsb(U));
  }
  return Out;
}

}  // namespace emuboot
