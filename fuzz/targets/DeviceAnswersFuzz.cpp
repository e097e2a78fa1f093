// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer target for what Dravik parses from outside: a device path walked
// by GetDiskLocation, IDENTIFY DEVICE data, and a serial to trim.
//
// The input's first byte says how many nodes the path has; each node takes
// type, sub-type and a payload length from the input, then its payload. A
// platform's path always tiles its nodes up to an end node (nothing tells its
// size otherwise), so the harness builds it that way, with one exception: a
// node may declare a length below its header, which the walk must stop at.
// The bytes after the path are IDENTIFY data and a serial.
//
// Checked against computations of the harness's own: the kind and Location
// the walk finds (Location untouched where nothing is written), the
// capacity, the four ATA texts, a text copy of any range, and the trimmed
// serial.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HddInfoProtocol.h"
#include "Library/HostHooks.h"
#include "sata/AtaIdentify.h"
#include "sata/DiskLocation.h"
#include "scsi/ScsiInquiryText.h"

// Log lines go nowhere: the target runs without the emulator.
extern "C" VOID EmuDebugWrite(UINTN, CONST CHAR8 *, UINTN) {}

// A result that differs from the harness's own: print it and abort, so the
// fuzzer keeps the input.
#define ANSWER_CHECK(Condition, What)                                                                      \
  do {                                                                                                     \
    if (!(Condition)) {                                                                                    \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, #Condition, What); \
      std::abort();                                                                                        \
    }                                                                                                      \
  } while (0)

namespace {

constexpr uint64_t kUntouched = 0xA5A5A5A5A5A5A5A5ull;
// SD devices seen so far: the driver numbers them in turn for its lifetime,
// and this program is its only caller.
uint64_t gSdSeen = 0;

uint16_t Le16(const uint8_t *B) { return static_cast<uint16_t>(B[0] | B[1] << 8); }

// The location walk restated over the flat path: a PCI node and the node
// after it; a PCI node after a PCI node is taken as the controller.
uint8_t ExpectedLocation(const std::vector<uint8_t> &Path, uint64_t *Location) {
  auto Length = [&](size_t At) { return static_cast<size_t>(Le16(&Path[At + 2])); };
  auto Ends = [&](size_t At) { return Path[At] == 0x7F || Path[At + 1] == 0xFF || Length(At) < 4; };
  auto IsPci = [&](size_t At) { return Path[At] == 0x01 && Path[At + 1] == 0x01; };
  size_t At = 0;
  while (!Ends(At)) {
    if (!IsPci(At)) {
      At += Length(At);
      continue;
    }
    const size_t Next = At + Length(At);
    if (Ends(Next)) return 0xFF;
    if (IsPci(Next)) {
      At = Next;
      continue;
    }
    const uint8_t Function = Path[At + 4], Device = Path[At + 5];
    if (Path[Next] == 0x03) {
      switch (Path[Next + 1]) {
        case 0x05:
          *Location = Function;
          return 0x05;
        case 0x12: {
          const uint16_t Port = Le16(&Path[Next + 4]);
          if (Device == 0x11 && Function == 5) *Location = Port;
          if (Device == 0x17 && Function == 0) *Location = static_cast<uint16_t>(Port + 6);
          return 0x12;
        }
        case 0x17:
          *Location = Function;
          return 0x17;
        case 0x1A:
          *Location = gSdSeen++;
          return 0x1A;
        default:
          break;
      }
    }
    At = Next + Length(Next);
  }
  return 0xFF;
}

uint64_t Word(const std::vector<uint8_t> &Id, size_t N) { return Le16(&Id[2 * N]); }

uint64_t ExpectedCapacity(const std::vector<uint8_t> &Id) {
  if (Word(Id, 0) & 0x8000) return 0;
  if (Word(Id, 83) & (1u << 10)) {
    const uint64_t Sectors = Word(Id, 100) | Word(Id, 101) << 16 | Word(Id, 102) << 32 | Word(Id, 103) << 48;
    return Sectors / 1000 * 512 / 1000000;
  }
  return (Word(Id, 60) | Word(Id, 61) << 16) * 512 / 1000000000;
}

// An ATA text of Words words from FirstWord, high byte first, then the
// field's zero fill.
bool IsAtaText(const CHAR8 *Field, size_t FieldSize, const std::vector<uint8_t> &Id, size_t FirstWord, size_t Words) {
  for (size_t I = 0; I < FieldSize; ++I) {
    const uint8_t Want = I < 2 * Words ? Id[2 * FirstWord + (I ^ 1)] : 0;
    if (static_cast<uint8_t>(Field[I]) != Want) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) return 0;
  size_t At = 1;
  std::vector<uint8_t> Path;
  for (unsigned Node = 0; Node < Data[0] % 8 && At + 3 <= Size; ++Node) {
    const uint8_t Type = Data[At], SubType = Data[At + 1], Shape = Data[At + 2];
    At += 3;
    const size_t Payload = std::min<size_t>(Shape & 0x1F, Size - At);
    // Bit 7: declare a length below the header (0 to 3) instead of the true one.
    const size_t Declared = (Shape & 0x80) ? (Shape >> 5) & 3 : 4 + Payload;
    Path.insert(Path.end(), {Type, SubType, static_cast<uint8_t>(Declared), static_cast<uint8_t>(Declared >> 8)});
    Path.insert(Path.end(), Data + At, Data + At + Payload);
    At += Payload;
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  UINT64 Location = kUntouched;
  uint64_t WantLocation = kUntouched;
  const uint8_t WantKind = ExpectedLocation(Path, &WantLocation);
  const UINT8 Kind = GetDiskLocation(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), &Location);
  ANSWER_CHECK(Kind == WantKind, "kind of the path");
  ANSWER_CHECK(Location == WantLocation, "Location");

  const uint8_t *Rest = Data + At;
  size_t RestSize = Size - At;
  std::vector<uint8_t> Identify(ATA_IDENTIFY_SIZE, 0);
  std::memcpy(Identify.data(), Rest, std::min<size_t>(RestSize, Identify.size()));
  DiskEntry Entry{};
  FillAtaTexts(Identify.data(), &Entry);
  ANSWER_CHECK(IsAtaText(Entry.ModelName, sizeof Entry.ModelName, Identify, 27, 20), "ModelName");
  ANSWER_CHECK(IsAtaText(Entry.FirmwareVersion, sizeof Entry.FirmwareVersion, Identify, 23, 4), "FirmwareVersion");
  ANSWER_CHECK(IsAtaText(Entry.SerialNumber, sizeof Entry.SerialNumber, Identify, 10, 10), "SerialNumber");
  ANSWER_CHECK(Entry.VendorName[0] == '\0', "VendorName");
  ANSWER_CHECK(AtaRawCapacity(Identify.data()) == ExpectedCapacity(Identify), "RawCapacity");
  if (RestSize >= 2) {
    const size_t First = Rest[0], Words = Rest[1];
    CHAR8 Out[ATA_IDENTIFY_SIZE + 1];
    std::memset(Out, 0x5A, sizeof Out);
    const EFI_STATUS Status = CopyAtaText(Out, Identify.data(), First, Words);
    if (First + Words > ATA_IDENTIFY_SIZE / 2) {
      ANSWER_CHECK(Status == EFI_INVALID_PARAMETER, "a text past the data refused");
      for (CHAR8 C : Out) ANSWER_CHECK(C == 0x5A, "nothing copied of a refused text");
    } else {
      ANSWER_CHECK(Status == EFI_SUCCESS, "a text within the data copied");
      ANSWER_CHECK(IsAtaText(Out, 2 * Words, Identify, First, Words), "text bytes exchanged");
      ANSWER_CHECK(Out[2 * Words] == 0x5A, "nothing past the text");
    }
  }

  CHAR8 Serial[21] = {};
  std::memcpy(Serial, Identify.data() + 20, 20);
  size_t Blanks = 0;
  while (Blanks < 20 && Serial[Blanks] == ' ') ++Blanks;
  CHAR8 Want[21] = {};
  std::memcpy(Want, Serial, sizeof Want);
  if (Blanks > 0 && Blanks < 20) {
    std::memset(Want, 0, 20);
    std::memcpy(Want, Serial + Blanks, 20 - Blanks);
  }
  TrimSerialLeadingBlanks(Serial);
  ANSWER_CHECK(std::memcmp(Serial, Want, sizeof Want) == 0, "trimmed serial");
  return 0;
}
