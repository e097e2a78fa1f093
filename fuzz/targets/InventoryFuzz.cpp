// SPDX-License-Identifier: BSD-2-Clause-Patent
// The disk inventory over arbitrary disk tables and RAID-controller replies:
// the disk-information protocol's SCSI table is the input's bytes (any entry
// count, any locations and serials), and the DCMD pass-through, when there
// is one, answers each slot query with an input status and reply bytes.
// CollectDiskInventory builds the packed inventory. Checked: no memory
// error, at most 30 disks, a packed length that fits the records handed
// over, Corvane keeps nothing once the caller frees the inventory.
#include <cstring>

#include "FuzzSupport.h"
#include "HddInfoProtocol.h"
#include "Protocol/PlatformOem.h"
#include "measure/DiskInventory.h"

namespace {

fuzz::FuzzInput *gIn = nullptr;

EFI_STATUS EFIAPI DcmdPassThru(DCMD_PASS_THRU_PROTOCOL *, VOID *Packet, VOID *) {
  fuzz::FuzzInput &In = *gIn;
  const uint8_t Mode = In.U8();
  if (Mode >= 0xF0) return Mode == 0xF0 ? EFI_NOT_FOUND : EFI_DEVICE_ERROR;
  std::vector<uint8_t> Reply = In.Chunk();
  if (Reply.size() > 512) Reply.resize(512);
  if (!Reply.empty()) std::memcpy(static_cast<uint8_t *>(Packet) + 256, Reply.data(), Reply.size());
  return (Mode & 1) ? EFI_TIMEOUT : EFI_SUCCESS;
}

struct Fake {
  HddInfoProtocol Protocol;
  CONTROLLER_TABLE Controllers;
  DiskTable Scsi;
};

std::vector<uint8_t> Seed(uint8_t Flags, uint32_t Entries, uint8_t Disks) {
  fuzz::FuzzWriter Table;
  Table.U32(Entries).U32(0);
  for (uint8_t D = 0; D < Disks; ++D) {
    std::vector<uint8_t> Entry(sizeof(DiskEntry), 0);
    std::memcpy(&Entry[57], "SERIAL-0", 8);
    Entry[57 + 7] = static_cast<uint8_t>('0' + D);
    Entry[113] = static_cast<uint8_t>(D + 1);  // Location: target
    Entry[117] = 1;                            // controller in the high half
    Table.Bytes(Entry);
  }
  fuzz::FuzzWriter W;
  W.U8(Flags).Chunk(Table.Data());
  for (uint8_t D = 0; D < Disks; ++D) {
    std::vector<uint8_t> Reply(259, 0);
    Reply[0] = static_cast<uint8_t>(D + 1);
    Reply[258] = static_cast<uint8_t>(9 - D);
    W.U8(0).Chunk(Reply);
  }
  return W.Data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::WriteSeedsIfAsked({
      {"three-disks", Seed(0, 3, 3)},
      {"no-dcmd", Seed(1, 3, 3)},
      {"count-above-table", Seed(0, 300, 2)},
      {"no-table", Seed(2, 0, 0)},
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  gIn = &In;
  emu::Platform P;
  fuzz::ResetCorvaneState();
  fuzz::StartImage(P, "Corvane");

  const uint8_t Flags = In.U8();
  auto Hdd = std::make_unique<Fake>();
  std::memset(Hdd.get(), 0, sizeof *Hdd);
  std::vector<uint8_t> Table = In.Chunk();
  if (!Table.empty()) std::memcpy(&Hdd->Scsi, Table.data(), Table.size() < sizeof Hdd->Scsi ? Table.size() : sizeof Hdd->Scsi);
  Hdd->Protocol.ControllerTable = &Hdd->Controllers;
  Hdd->Protocol.ScsiDiskTable = (Flags & 2) ? nullptr : &Hdd->Scsi;
  EFI_HANDLE Handle = nullptr;
  if ((Flags & 4) == 0) P.InstallProtocol(&Handle, gOemGetHddInfoProtocolGuid, &Hdd->Protocol);
  DCMD_PASS_THRU_PROTOCOL Dcmd = {&DcmdPassThru};
  EFI_HANDLE DcmdHandle = nullptr;
  if ((Flags & 1) == 0) P.InstallProtocol(&DcmdHandle, gDcmdPassThruProtocolGuid, &Dcmd);

  P.RunAs("Corvane", [&] {
    UINT8 *Inventory = nullptr;
    UINT8 Count = 0xEE;
    UINT32 Length = 0xEEEEEEEE;
    EFI_STATUS Status = CollectDiskInventory(&Inventory, &Count, &Length);
    if (Inventory != nullptr) {
      FUZZ_CHECK(Count <= DISK_SLOT_TABLE_RECORDS, "%u disks", Count);
      FUZZ_CHECK(Length <= Count * sizeof(DiskSlotRecord), "%u bytes for %u disks", Length, Count);
      volatile uint8_t Sum = 0;
      for (UINT32 I = 0; I < Length; ++I) Sum ^= Inventory[I];
      (void)Sum;
      P.SystemTable()->BootServices->FreePool(Inventory);
    } else {
      FUZZ_CHECK(EFI_ERROR(Status), "success without an inventory");
    }
  });
  fuzz::CheckPool(P, "Corvane");
  fuzz::CheckNoAssert(P);
  gIn = nullptr;
  return 0;
}
