// SPDX-License-Identifier: BSD-2-Clause-Patent
// SCSI discovery over arbitrary device answers. Up to three adapters, each a
// handle with Extended SCSI Pass Thru, a device path from the input and
// (optionally) PCI I/O with input-chosen IDs. An adapter lists up to six
// targets of any ID and LUN; every PassThru (standard INQUIRY, VPD pages,
// READ CAPACITY 10/16) is answered with the next bytes of the input: a
// status, the target and host-adapter status bytes and the data, cut at the
// buffer the driver gave, with InTransferLength reporting what came back.
// BuildDevicePath answers a pool copy of an input path node (the driver frees
// it). Checked: no memory error, Dravik keeps only the table it publishes,
// and the published table's entry count stays within its 256 slots.
#include <cstring>

#include "Emulator/DevicePathBuilder.h"
#include "Emulator/PciFunction.h"
#include "FuzzSupport.h"
#include "HddInfoTables.h"
#include "Protocol/DevicePath.h"
#include "Protocol/ExtScsiPassThru.h"
#include "scsi/ScsiDiskDiscovery.h"

namespace {

fuzz::FuzzInput *gIn = nullptr;
emu::Platform *gPlatform = nullptr;

struct Adapter {
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL Protocol;  // first: This converts back
  EFI_EXT_SCSI_PASS_THRU_MODE Mode;
  std::vector<std::array<uint8_t, TARGET_MAX_BYTES>> Targets;
  std::vector<uint64_t> Luns;
  size_t Next;
  std::vector<uint8_t> DevicePath;
  uint8_t Answers[TARGET_MAX_BYTES];
};

Adapter &Of(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This) { return *reinterpret_cast<Adapter *>(This); }

EFI_STATUS EFIAPI PassThru(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun,
                           EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet, EFI_EVENT Event) {
  fuzz::FuzzInput &In = *gIn;
  const uint8_t Mode = In.U8();
  if (Mode >= 0xF0) return Mode == 0xF0 ? EFI_DEVICE_ERROR : EFI_TIMEOUT;
  Packet->TargetStatus = (Mode & 0x80) ? In.U8() : 0;
  Packet->HostAdapterStatus = (Mode & 0x40) ? In.U8() : 0;
  std::vector<uint8_t> Data = In.Chunk();
  if (Packet->InDataBuffer != nullptr) {
    const size_t Copy = Data.size() < Packet->InTransferLength ? Data.size() : Packet->InTransferLength;
    if (Copy > 0) std::memcpy(Packet->InDataBuffer, Data.data(), Copy);
    Packet->InTransferLength = static_cast<UINT32>(Copy);
  }
  if (Packet->SenseData != nullptr && Packet->SenseDataLength > 0) {
    std::memset(Packet->SenseData, 0x70, Packet->SenseDataLength);
  }
  return (Mode & 0x20) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 **Target, UINT64 *Lun) {
  Adapter &A = Of(This);
  if (A.Next >= A.Targets.size()) return EFI_NOT_FOUND;
  std::memcpy(A.Answers, A.Targets[A.Next].data(), TARGET_MAX_BYTES);
  *Target = A.Answers;
  *Lun = A.Luns[A.Next];
  ++A.Next;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BuildDevicePath(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun,
                                  EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  fuzz::FuzzInput &In = *gIn;
  if (In.U8() == 0xFF) return EFI_NOT_FOUND;
  std::vector<uint8_t> Path = emu::DevicePathBuilder().Scsi(Target[0], static_cast<uint16_t>(Lun)).End();
  VOID *Block = nullptr;
  EFI_STATUS Status = gPlatform->SystemTable()->BootServices->AllocatePool(EfiBootServicesData, Path.size(), &Block);
  if (EFI_ERROR(Status)) return Status;
  std::memcpy(Block, Path.data(), Path.size());
  *DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Block);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unsupported0(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *) { return EFI_UNSUPPORTED; }

std::vector<uint8_t> AdapterSeed(uint8_t Targets, const std::vector<uint8_t> &Answers) {
  fuzz::FuzzWriter W;
  W.U8(1);                                // one adapter
  W.U8(2).U8(0).U8(0).U8(1).U8(2).U8(3).U8(0);  // path: PciRoot(0)/Pci(3, 0)
  W.U8(1).U16(0x1000).U16(0x0097);        // PCI I/O, LSI
  W.U8(0).U32(7);                         // physical, adapter ID
  W.U8(Targets);
  for (uint8_t T = 0; T < Targets; ++T) W.U8(T).U8(0);
  W.Bytes(Answers);
  return W.Data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A standard INQUIRY answer of a disk, then VPD 00h listing 80h and B1h,
  // the serial page, B1h, READ CAPACITY (10) and (16).
  std::vector<uint8_t> Inquiry(96, ' ');
  Inquiry[0] = 0;
  Inquiry[2] = 6;
  Inquiry[4] = 91;
  std::memcpy(&Inquiry[8], "SEAGATE ST4000NM0023    0004Z1Z0A1B2", 36);
  std::vector<uint8_t> Vpd00 = {0, 0, 0, 3, 0x00, 0x80, 0xB1};
  std::vector<uint8_t> Vpd80 = {0, 0x80, 0, 8, 'Z', '1', 'Z', '0', 'A', '1', 'B', '2'};
  std::vector<uint8_t> VpdB1(64, 0);
  VpdB1[1] = 0xB1;
  VpdB1[3] = 60;
  VpdB1[4] = 0x1C;
  VpdB1[5] = 0x20;
  VpdB1[7] = 2;
  std::vector<uint8_t> Cap10 = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0};
  std::vector<uint8_t> Cap16 = {0, 0, 0, 1, 0xD1, 0xC0, 0xBE, 0xAF, 0, 0, 2, 0};
  fuzz::FuzzWriter Answers;
  for (const auto *A : {&Inquiry, &Vpd00, &Vpd80, &VpdB1, &Cap10, &Cap16}) Answers.U8(1).U8(0).Chunk(*A);
  fuzz::FuzzWriter Enclosure;
  std::vector<uint8_t> Ses = Inquiry;
  Ses[0] = 0x0D;
  Enclosure.U8(0).Chunk(Ses);
  fuzz::WriteSeedsIfAsked({
      {"one-disk", AdapterSeed(1, Answers.Data())},
      {"two-disks", AdapterSeed(2, [&] {
         std::vector<uint8_t> Twice = Answers.Data();
         Twice.insert(Twice.end(), Answers.Data().begin(), Answers.Data().end());
         return Twice;
       }())},
      {"enclosure", AdapterSeed(1, Enclosure.Data())},
      {"failing", AdapterSeed(3, {0xF0, 0xF1, 0x20, 0, 0})},
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  gIn = &In;
  emu::Platform P;
  gPlatform = &P;
  fuzz::ResetDravikState();
  fuzz::StartImage(P, "Dravik");

  std::vector<std::unique_ptr<Adapter>> Adapters;
  std::vector<std::unique_ptr<emu::PciFunction>> Functions;
  const size_t Count = In.UpTo(3);
  for (size_t N = 0; N < Count; ++N) {
    auto A = std::make_unique<Adapter>();
    std::memset(&A->Protocol, 0, sizeof A->Protocol);
    A->DevicePath = fuzz::DevicePathFrom(In, 4);
    const bool WithPci = In.Bool();
    const uint16_t Vendor = In.U16();
    const uint16_t Device = In.U16();
    A->Mode = EFI_EXT_SCSI_PASS_THRU_MODE{};
    A->Mode.Attributes = In.Bool() ? EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL : EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL;
    A->Mode.AdapterId = In.U32();
    const size_t Targets = In.UpTo(6);
    for (size_t T = 0; T < Targets; ++T) {
      std::array<uint8_t, TARGET_MAX_BYTES> Id{};
      Id[0] = In.U8();
      A->Targets.push_back(Id);
      A->Luns.push_back(In.U8());
    }
    A->Next = 0;
    A->Protocol.Mode = &A->Mode;
    A->Protocol.PassThru = &PassThru;
    A->Protocol.GetNextTargetLun = &GetNextTargetLun;
    A->Protocol.BuildDevicePath = &BuildDevicePath;
    A->Protocol.ResetChannel = &Unsupported0;
    EFI_HANDLE Handle = nullptr;
    if (WithPci) {
      emu::PciFunctionConfig Pci;
      Pci.VendorId = Vendor;
      Pci.DeviceId = Device;
      Pci.DevicePath = A->DevicePath;
      Functions.push_back(std::make_unique<emu::PciFunction>(P, std::move(Pci)));
      Handle = Functions.back()->Handle();
    } else {
      P.InstallProtocol(&Handle, gEfiDevicePathProtocolGuid, A->DevicePath.data());
    }
    P.InstallProtocol(&Handle, gEfiExtScsiPassThruProtocolGuid, &A->Protocol);
    Adapters.push_back(std::move(A));
  }

  EFI_HANDLE *Handles = nullptr;
  P.RunAs("Dravik", [&] {
    ScsiDiskDiscovery(&Handles);
    if (Handles != nullptr) P.SystemTable()->BootServices->FreePool(Handles);
  });
  std::set<const void *> Kept;
  if (mSasHddInfoProtocol.ScsiDiskTable != nullptr) {
    Kept.insert(mSasHddInfoProtocol.ScsiDiskTable);
    const UINT32 Entries = mSasHddInfoProtocol.ScsiDiskTable->EntryNumber;
    FUZZ_CHECK(Entries >= 1 && Entries <= DISK_TABLE_ENTRIES, "published table claims %u entries", Entries);
  }
  fuzz::CheckPool(P, "Dravik", Kept);
  fuzz::CheckNoAssert(P);
  gIn = nullptr;
  gPlatform = nullptr;
  return 0;
}
