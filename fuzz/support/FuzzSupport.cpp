// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FuzzSupport.h"

#include <cstring>

#include "Emulator/DevicePathBuilder.h"
#include "HddInfoTables.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "bmc/CommonInfo.h"
#include "measure/DiskInventory.h"
#include "measure/GptMeasure.h"
#include "run/PhRandomization.h"

namespace fuzz {

namespace {

EFI_STATUS EFIAPI LibraryEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return UefiLibConstructor(ImageHandle, SystemTable);
}

}  // namespace

void StartImage(emu::Platform &P, const char *Name) { P.StartDriver(&LibraryEntry, Name); }

void CheckPool(const emu::Platform &P, const std::string &Image, const std::set<const void *> &Kept) {
  FUZZ_CHECK(P.PoolErrors().empty(), "%s", P.PoolErrors().front().c_str());
  for (const emu::Allocation &A : P.LiveAllocations()) {
    if (A.Owner != Image || Kept.count(A.Address) != 0) continue;
    FUZZ_CHECK(false, "%s left a pool block of %zu bytes (allocation #%llu)", Image.c_str(), A.Size,
               static_cast<unsigned long long>(A.Sequence));
  }
}

// An assertion report is one error-level line "ASSERT <file>(<line>): <text>";
// outside data logged elsewhere (a serial, a model name) may contain the word.
bool IsAssertReport(const emu::LogLine &L) {
  if ((L.Level & DEBUG_ERROR) == 0 || L.Text.rfind("ASSERT ", 0) != 0) return false;
  const size_t Open = L.Text.find('(');
  const size_t Close = L.Text.find("): ");
  return Open != std::string::npos && Close != std::string::npos && Open < Close;
}

void CheckNoAssert(const emu::Platform &P) {
  for (const emu::LogLine &L : P.Log()) {
    FUZZ_CHECK(!IsAssertReport(L), "%s", L.Text.c_str());
  }
}

std::vector<uint8_t> DevicePathFrom(FuzzInput &In, size_t MaxNodes) {
  emu::DevicePathBuilder Path;
  size_t Nodes = In.UpTo(MaxNodes);
  for (size_t N = 0; N < Nodes; ++N) {
    switch (In.Choice(12)) {
      case 0:
        Path.PciRoot(In.U8());
        break;
      case 1:
      case 2:
        // The two on-board SATA controllers are worth meeting often.
        switch (In.Choice(3)) {
          case 0: Path.Pci(0x11, 5); break;
          case 1: Path.Pci(0x17, 0); break;
          default: Path.Pci(In.U8(), In.U8()); break;
        }
        break;
      case 3:
        Path.Usb(In.Bool() ? (In.Bool() ? 11 : 15) : In.U8(), In.U8() % 3);
        break;
      case 4:
        Path.Sata(In.U16(), In.U16(), In.U16());
        break;
      case 5:
        Path.Nvme(In.U32(), In.U64());
        break;
      case 6:
        Path.Sd(In.U8());
        break;
      case 7:
        Path.Scsi(In.U16(), In.U16());
        break;
      case 8: {
        std::array<uint8_t, 16> Signature{};
        Path.HardDrive(In.U8(), In.U32(), In.U32(), Signature, 2, 2);
        break;
      }
      case 9:
        Path.Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE);
        break;
      case 10: {
        // Any type and sub-type, with a payload of 0 to 31 bytes: also nodes
        // of a known kind that are too short for their fields.
        uint8_t Type = In.U8();
        uint8_t SubType = In.U8();
        if (Type == END_DEVICE_PATH_TYPE) Type = 0x05;  // an end here would cut the path short
        Path.Node(Type, SubType, In.Bytes(In.UpTo(31)));
        break;
      }
      default: {
        // A node that claims less than its own header: the last thing a
        // walker may look at. No end node follows.
        std::vector<uint8_t> Bytes = Path.Bytes();
        uint8_t Claimed = static_cast<uint8_t>(In.UpTo(3));
        Bytes.insert(Bytes.end(), {In.U8(), In.U8(), Claimed, 0});
        return Bytes;
      }
    }
  }
  return Path.End();
}

std::vector<uint8_t> GptImage(uint32_t BlockSize, uint32_t Blocks, uint32_t Entries, uint32_t Used) {
  std::vector<uint8_t> Disk(size_t(BlockSize) * Blocks, 0);
  auto Put = [&Disk](size_t At, uint64_t Value, int Width) {
    for (int I = 0; I < Width; ++I) Disk[At + I] = static_cast<uint8_t>(Value >> (8 * I));
  };
  // Protective MBR: one record of type 0xEE from LBA 1.
  Disk[0x1BE + 4] = 0xEE;
  Put(0x1BE + 8, 1, 4);
  Put(0x1BE + 12, Blocks - 1, 4);
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  const size_t H = BlockSize;
  std::memcpy(&Disk[H], "EFI PART", 8);
  Put(H + 8, 0x00010000, 4);  // revision
  Put(H + 12, 92, 4);         // header size
  Put(H + 24, 1, 8);          // my LBA
  Put(H + 32, Blocks - 1, 8);  // alternate LBA
  const uint64_t ArrayBlocks = (uint64_t(Entries) * 128 + BlockSize - 1) / BlockSize;
  Put(H + 40, 2 + ArrayBlocks, 8);  // first usable
  Put(H + 48, Blocks - 2, 8);       // last usable
  for (int I = 0; I < 16; ++I) Disk[H + 56 + I] = static_cast<uint8_t>(0x10 + I);
  Put(H + 72, 2, 8);  // entry array LBA
  Put(H + 80, Entries, 4);
  Put(H + 84, 128, 4);
  for (uint32_t E = 0; E < Used && E < Entries; ++E) {
    const size_t At = size_t(2) * BlockSize + size_t(E) * 128;
    for (int I = 0; I < 16; ++I) Disk[At + I] = static_cast<uint8_t>(0xA0 + E + I);
    for (int I = 0; I < 16; ++I) Disk[At + 16 + I] = static_cast<uint8_t>(0x30 + E + I);
    Put(At + 32, 2 + ArrayBlocks + E, 8);
    Put(At + 40, 2 + ArrayBlocks + E, 8);
    Disk[At + 56] = 'P';
  }
  return Disk;
}

void WriteSeedsIfAsked(const std::vector<Seed> &Seeds) {
  const char *Directory = std::getenv("FUZZ_WRITE_SEEDS");
  if (Directory == nullptr) return;
  for (const Seed &S : Seeds) {
    std::string Path = std::string(Directory) + "/" + S.first;
    FILE *F = std::fopen(Path.c_str(), "wb");
    FUZZ_CHECK(F != nullptr, "cannot write %s", Path.c_str());
    std::fwrite(S.second.data(), 1, S.second.size(), F);
    std::fclose(F);
  }
  std::exit(0);
}

}  // namespace fuzz

// --- module-level state ----------------------------------------------------------
// Declared here as the driver sources define them (these have no header
// declaration: nothing else in the driver reads them).
extern BOOLEAN mCommonInfoGathered;
extern EFI_SYSTEM_TABLE *mSystemTable;
extern EFI_RUNTIME_SERVICES *mRuntimeServices;

namespace fuzz {

void ResetCorvaneState() {
  std::memset(&mCommonInfo, 0, sizeof mCommonInfo);
  mCommonInfoGathered = FALSE;
  mSystemTable = NULL;
  mRuntimeServices = NULL;
  mPhAuthRequestLength = PH_AUTH_REQUEST_LENGTH_UNKNOWN;
  std::memset(mDiskSlotTable, 0, sizeof mDiskSlotTable);
  mGptMeasureCount = 0;
  mGptMeasured = FALSE;
}

void ResetDravikState() {
  // The controller table's initial contents, taken before any input ran.
  static const CONTROLLER_TABLE Initial = mControllerTable;
  mControllerTable = Initial;
  mSasHddInfoProtocol = HddInfoProtocol{NULL, NULL, NULL};
  // The SD counter lives in an unnamed namespace; it only numbers SD disks.
}

}  // namespace fuzz
