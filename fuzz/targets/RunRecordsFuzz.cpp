// SPDX-License-Identifier: BSD-2-Clause-Patent
// The whole metric-check run over arbitrary stored records and variables:
// the reference record and the slot list in TPM NV (present with input
// bytes, or not defined), the Setup and PCRBitmap variables (absent, or any
// size and contents), the Secure Boot variables and BootOrder, the TPM
// information record, an optional TPM policy record, and a disk-information
// table of a few SCSI disks with slots from a RAID controller. The machine
// is the emulator's EmulatedServer, built once and powered on again for
// every input from a scenario the input describes; its TPM is libtpms, reset
// for every input (its NV stays, so each input rewrites or removes what it
// uses). Checked: no memory error, Corvane leaves no pool block, no ASSERT.
#include <cstring>
#include <memory>

#include "EmulatedServer.h"
#include "FuzzSupport.h"
#include "Guid/Variables.h"
#include "HddInfoProtocol.h"
#include "RunRecords.h"
#include "Uefi/DriverEntry.h"

extern "C" EFI_STATUS EFIAPI CorvaneDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

constexpr uint32_t kVariableAttributes = 0x07;  // NV, BS, RT

// One machine for the whole run: libtpms allows one engine per process.
// Never destroyed: its last platform would outlive the emulator's own
// statics at exit.
emu::server::EmulatedServer &Machine() {
  static emu::server::EmulatedServer *Server = new emu::server::EmulatedServer(emu::server::Scenario{}, emu::server::ServerOptions{});
  return *Server;
}

emu::TpmEngine &Tpm() { return Machine().Tpm(); }

emu::server::VariableSpec Variable(const char16_t *Name, const EFI_GUID &Guid, std::vector<uint8_t> Data) {
  emu::server::VariableSpec V;
  V.Name = Name;
  V.Guid = Guid;
  V.Attributes = kVariableAttributes;
  V.Data.Bytes = std::move(Data);  // DataSource::Kind::Hex: the bytes as given
  return V;
}

// Which indices are defined now, across inputs.
bool gDefined[3] = {false, false, false};

// Through the records library, as the factory tool provisions; a refusal
// leaves the index as the TPM has it.
void Provision(size_t Slot, records::RecordKind Kind, bool Wanted, const std::vector<uint8_t> &Contents) {
  try {
    if (Wanted && !gDefined[Slot]) {
      records::DefineIndex(Tpm(), Kind);
      gDefined[Slot] = true;
    } else if (!Wanted && gDefined[Slot]) {
      records::UndefineIndex(Tpm(), Kind);
      gDefined[Slot] = false;
    }
    if (gDefined[Slot]) {
      std::vector<uint8_t> Record = Contents;
      Record.resize(records::Info(Kind).Size, 0);
      records::WriteRecord(Tpm(), Kind, Record);
    }
  } catch (const records::RecordError &) {
  }
}

struct FakeHddInfo {
  HddInfoProtocol Protocol;
  CONTROLLER_TABLE Controllers;
  DiskTable Scsi;
};

std::vector<uint8_t> Seed(uint8_t Flags, const std::vector<uint8_t> &Reference, const std::vector<uint8_t> &Slots) {
  fuzz::FuzzWriter W;
  std::vector<uint8_t> Setup(64, 0);
  W.U8(0);      // gate open
  W.U8(Flags);  // which records and variables exist
  W.Chunk(Reference).Chunk(Slots);
  W.Chunk(Setup).Chunk({0x03, 0x00, 0x01, 0x00});  // Setup, PCRBitmap
  W.Chunk({1}).Chunk({1, 2, 3}).Chunk({4, 5}).Chunk({6}).Chunk({7}).Chunk({0, 0, 1, 0});
  W.U32(0x00070055).U32(0x4E545A00).U8(1);  // TPM version, vendor, info byte
  W.U8(0);                                  // no TPM policy
  W.U8(2).U8(4).Bytes({'S', 'N', '1', 0}).U8(1).U8(9).Bytes({'S', 'N', '2', 0});  // two disks
  return W.Data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::vector<uint8_t> Reference(308, 0xA5);
  std::vector<uint8_t> Slots(782, 0);
  Slots[0] = 2;
  fuzz::WriteSeedsIfAsked({
      {"all-present", Seed(0x00, Reference, Slots)},
      {"no-reference", Seed(0x01, {}, Slots)},
      {"no-slot-list", Seed(0x02, Reference, {})},
      {"no-setup-no-bitmap", Seed(0x0C, Reference, Slots)},
      {"slot-count-high", Seed(0x00, Reference, {0xFF, 0xFF})},
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  fuzz::ResetCorvaneState();

  // The input, in its order: gate, which records and variables exist, the
  // records, the variables, the TPM information and policy, the disks.
  emu::server::Scenario S;
  S.Platform.Pcd8[39] = In.U8() == 0xFF ? 0 : 11;
  const uint8_t Flags = In.U8();
  std::vector<uint8_t> Reference = In.Chunk();
  std::vector<uint8_t> Slots = In.Chunk();
  std::vector<uint8_t> Setup = In.Chunk();
  std::vector<uint8_t> Bitmap = In.Chunk();
  if ((Flags & 4) == 0) S.Platform.Setup = Variable(u"Setup", gSetupVariableGuid, Setup);
  if ((Flags & 8) == 0) S.Platform.PcrBitmap = Variable(u"PCRBitmap", gPcrBitmapVariableGuid, Bitmap);
  struct Source {
    const char16_t *Name;
    const EFI_GUID *Guid;
  };
  const Source Variables[] = {{u"SecureBoot", &gEfiGlobalVariableGuid}, {u"PK", &gEfiGlobalVariableGuid},
                              {u"KEK", &gEfiGlobalVariableGuid},        {u"db", &gEfiImageSecurityDatabaseGuid},
                              {u"dbx", &gEfiImageSecurityDatabaseGuid}, {u"BootOrder", &gEfiGlobalVariableGuid}};
  for (const Source &V : Variables) {
    std::vector<uint8_t> Bytes = In.Chunk();
    if (!Bytes.empty()) S.Variables.push_back(Variable(V.Name, *V.Guid, Bytes));
  }
  emu::server::TpmInfoSpec Info;
  const uint32_t Version = In.U32();
  Info.VersionMajor = static_cast<uint16_t>(Version >> 16);
  Info.VersionMinor = static_cast<uint16_t>(Version);
  Info.Manufacturer = In.U32();
  Info.InfoByte = In.U8();
  S.Platform.TpmInfo = Info;
  if (In.Bool()) {
    emu::server::TpmPolicySpec Policy;
    Policy.PhAuthDigestSize = In.U8();
    Policy.PhRandomization = In.U8();
    S.Platform.TpmPolicy = Policy;
  }

  // The disk-information protocol, as Dravik would publish it, and the RAID
  // controller's slot for each disk.
  auto Hdd = std::make_unique<FakeHddInfo>();
  std::memset(Hdd.get(), 0, sizeof *Hdd);
  Hdd->Protocol.ControllerTable = &Hdd->Controllers;
  emu::server::RaidSpec Raid;
  const size_t Disks = In.UpTo(4);
  for (size_t D = 0; D < Disks; ++D) {
    DiskEntry &Entry = Hdd->Scsi.Entries[D];
    const uint8_t Target = In.U8();
    Raid.Slots[Target] = In.U8();
    Entry.Location = Target;
    std::vector<uint8_t> Serial = In.Bytes(4);
    if (!Serial.empty()) std::memcpy(Entry.SerialNumber, Serial.data(), Serial.size());
  }
  S.Storage.Raid = Raid;
  Hdd->Scsi.EntryNumber = static_cast<UINT32>(Disks);
  if (Disks > 0) Hdd->Protocol.ScsiDiskTable = &Hdd->Scsi;

  Machine().SetScenario(std::move(S));
  emu::Platform &P = Machine().PowerOn();  // resets the TPM: empty platform authorization
  // The protocol must outlive this boot's platform, which stays until the
  // next input powers on.
  static std::unique_ptr<FakeHddInfo> gHdd;
  gHdd = std::move(Hdd);
  Provision(0, records::RecordKind::Reference, (Flags & 1) == 0, Reference);
  Provision(1, records::RecordKind::Current, (Flags & 0x10) == 0, {});
  Provision(2, records::RecordKind::SlotList, (Flags & 2) == 0, Slots);
  EFI_HANDLE HddHandle = nullptr;
  P.InstallProtocol(&HddHandle, gOemGetHddInfoProtocolGuid, &gHdd->Protocol);

  P.StartDriver(&CorvaneDriverEntry, "Corvane");
  fuzz::CheckPool(P, "Corvane");
  fuzz::CheckNoAssert(P);
  return 0;
}
