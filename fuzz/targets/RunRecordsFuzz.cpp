// The whole metric-check run over arbitrary stored records and variables:
// the reference record and the slot list in TPM NV (present with input
// bytes, or not defined), the Setup and PCRBitmap variables (absent, or any
// size and contents), the Secure Boot variables and BootOrder, the TPM
// information record, an optional TPM policy record, and a disk-information
// table of a few SCSI disks with slots from a RAID controller. The TPM is
// libtpms, reset for every input (its NV stays, so each input rewrites or
// removes what it uses). Checked: no memory error, Corvane leaves no pool
// block, no ASSERT.
#include <cstring>

#include "Emulator/Bmc.h"
#include "Emulator/DcmdController.h"
#include "Emulator/OemPlatform.h"
#include "Emulator/Tcg2Device.h"
#include "Emulator/TpmEngine.h"
#include "Emulator/TpmCommands.h"
#include "FuzzSupport.h"
#include "Guid/Variables.h"
#include "HddInfoProtocol.h"
#include "Uefi/DriverEntry.h"

extern "C" EFI_STATUS EFIAPI CorvaneDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

constexpr uint32_t kRunAttributes = (1u << 0) | (1u << 2) | (1u << 16) | (1u << 18) | (1u << 25) | (1u << 30);
struct Index {
  uint32_t Handle;
  uint16_t Size;
};
constexpr Index kReference = {0x01800107, 308};
constexpr Index kCurrent = {0x01800110, 256};
constexpr Index kSlotList = {0x01800108, 782};

emu::TpmEngine &Tpm() {
  static emu::TpmEngine Engine;
  return Engine;
}

// Which indices are defined now, across inputs.
bool gDefined[3] = {false, false, false};

void Provision(size_t Slot, const Index &I, bool Wanted, const std::vector<uint8_t> &Contents) {
  if (Wanted && !gDefined[Slot]) {
    gDefined[Slot] = emu::tpm::NvDefine(Tpm(), {I.Handle, I.Size, kRunAttributes}) == 0;
  } else if (!Wanted && gDefined[Slot]) {
    gDefined[Slot] = emu::tpm::NvUndefine(Tpm(), I.Handle) != 0;
  }
  if (gDefined[Slot]) {
    std::vector<uint8_t> Record = Contents;
    Record.resize(I.Size, 0);
    emu::tpm::NvWrite(Tpm(), emu::tpm::kRhPlatform, I.Handle, Record);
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
  emu::Platform P;
  fuzz::ResetCorvaneState();

  P.SetPcd8(39, In.U8() == 0xFF ? 0 : 11);
  const uint8_t Flags = In.U8();
  std::vector<uint8_t> Reference = In.Chunk();
  std::vector<uint8_t> Slots = In.Chunk();
  emu::Tcg2Device::Install(P, Tpm());  // resets the TPM: empty platform authorization
  Provision(0, kReference, (Flags & 1) == 0, Reference);
  Provision(1, kCurrent, (Flags & 0x10) == 0, {});
  Provision(2, kSlotList, (Flags & 2) == 0, Slots);

  std::vector<uint8_t> Setup = In.Chunk();
  std::vector<uint8_t> Bitmap = In.Chunk();
  if ((Flags & 4) == 0) P.SetVariable(u"Setup", gSetupVariableGuid, 0x07, Setup);
  if ((Flags & 8) == 0) P.SetVariable(u"PCRBitmap", gPcrBitmapVariableGuid, 0x07, Bitmap);
  struct Variable {
    const char16_t *Name;
    const EFI_GUID *Guid;
  };
  const Variable Variables[] = {{u"SecureBoot", &gEfiGlobalVariableGuid}, {u"PK", &gEfiGlobalVariableGuid},
                                {u"KEK", &gEfiGlobalVariableGuid},        {u"db", &gEfiImageSecurityDatabaseGuid},
                                {u"dbx", &gEfiImageSecurityDatabaseGuid}, {u"BootOrder", &gEfiGlobalVariableGuid}};
  for (const Variable &V : Variables) {
    std::vector<uint8_t> Bytes = In.Chunk();
    if (!Bytes.empty()) P.SetVariable(V.Name, *V.Guid, 0x07, Bytes);
  }

  P.Own(std::make_unique<emu::Bmc>(P));
  emu::TpmInfoProtocol &Info = P.Own(std::make_unique<emu::TpmInfoProtocol>(P));
  Info.Info().Version = In.U32();
  Info.Info().Manufacturer = In.U32();
  Info.Info().InfoByte = In.U8();
  if (In.Bool()) {
    const uint8_t DigestSize = In.U8();
    const uint8_t Randomization = In.U8();
    P.Own(std::make_unique<emu::TpmPolicy>(P, DigestSize, Randomization));
  }

  // The disk-information protocol, as Dravik would publish it.
  auto Hdd = std::make_unique<FakeHddInfo>();
  std::memset(Hdd.get(), 0, sizeof *Hdd);
  Hdd->Protocol.ControllerTable = &Hdd->Controllers;
  emu::DcmdController &Dcmd = P.Own(std::make_unique<emu::DcmdController>(P));
  const size_t Disks = In.UpTo(4);
  for (size_t D = 0; D < Disks; ++D) {
    DiskEntry &Entry = Hdd->Scsi.Entries[D];
    const uint8_t Target = In.U8();
    Dcmd.SetSlot(Target, In.U8());
    Entry.Location = Target;
    std::vector<uint8_t> Serial = In.Bytes(4);
    if (!Serial.empty()) std::memcpy(Entry.SerialNumber, Serial.data(), Serial.size());
  }
  Hdd->Scsi.EntryNumber = static_cast<UINT32>(Disks);
  if (Disks > 0) Hdd->Protocol.ScsiDiskTable = &Hdd->Scsi;
  EFI_HANDLE HddHandle = nullptr;
  P.InstallProtocol(&HddHandle, gOemGetHddInfoProtocolGuid, &Hdd->Protocol);

  P.StartDriver(&CorvaneDriverEntry, "Corvane");
  fuzz::CheckPool(P, "Corvane");
  fuzz::CheckNoAssert(P);
  return 0;
}
