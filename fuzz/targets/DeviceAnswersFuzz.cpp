// libFuzzer target for what Dravik parses from outside: a device path walked
// by GetDiskLocation, IDENTIFY DEVICE data, and a serial to trim.
//
// The input's first byte says how many nodes the path has; each node takes
// type, sub-type and a payload length from the input, then its payload. A
// platform's path always tiles its nodes up to an end node (nothing tells its
// size otherwise), so the harness builds it that way, with one exception: a
// node may declare a length below its header, which the walk must stop at.
// The bytes after the path are IDENTIFY data and a serial.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HddInfoProtocol.h"
#include "Library/HostHooks.h"
#include "sata/AtaIdentify.h"
#include "sata/DiskLocation.h"
#include "scsi/ScsiInquiryText.h"

// Log lines go nowhere: the target runs without the emulator.
extern "C" VOID EmuDebugWrite(UINTN, CONST CHAR8 *, UINTN) {}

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
  UINT64 Location = 0;
  GetDiskLocation(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), &Location);

  const uint8_t *Rest = Data + At;
  size_t RestSize = Size - At;
  std::vector<uint8_t> Identify(ATA_IDENTIFY_SIZE, 0);
  std::memcpy(Identify.data(), Rest, std::min<size_t>(RestSize, Identify.size()));
  DiskEntry Entry{};
  FillAtaTexts(Identify.data(), &Entry);
  (void)AtaRawCapacity(Identify.data());
  if (RestSize >= 2) {
    char Out[ATA_IDENTIFY_SIZE];
    CopyAtaText(Out, Identify.data(), Rest[0], Rest[1]);
  }

  CHAR8 Serial[21] = {};
  std::memcpy(Serial, Identify.data() + 20, 20);
  TrimSerialLeadingBlanks(Serial);
  return 0;
}
