// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PeImage.h"

namespace fwvol {
namespace {

constexpr uint16_t kDosMagic = 0x5A4D;          // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;   // "PE\0\0"
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x020B;
constexpr size_t kDosLfanew = 0x3C;
constexpr size_t kFileHeaderSize = 20;          // COFF header after the signature
constexpr size_t kOptionalSubsystem = 68;       // same offset in PE32 and PE32+
constexpr uint16_t kSubsystemBootServiceDriver = 11;
constexpr uint16_t kSubsystemRuntimeDriver = 12;

}  // namespace

void CheckDriverImage(ByteSpan Image, const std::string &What) {
  const std::string Prefix = What + ": ";
  if (!Image.Fits(0, 0x40) || Image.U16(0) != kDosMagic) throw FwInputError(Prefix + "not a PE image (no MZ header)");
  const size_t Pe = Image.U32(kDosLfanew);
  if (!Image.Fits(Pe, 4 + kFileHeaderSize) || Image.U32(Pe) != kPeSignature) {
    throw FwInputError(Prefix + "not a PE image (no PE signature)");
  }
  if (Image.U16(Pe + 4) != kMachineX64) throw FwInputError(Prefix + "not an x86-64 image");
  const size_t Optional = Pe + 4 + kFileHeaderSize;
  const size_t OptionalSize = Image.U16(Pe + 4 + 16);
  if (OptionalSize < kOptionalSubsystem + 2 || !Image.Fits(Optional, OptionalSize) ||
      Image.U16(Optional) != kPe32PlusMagic) {
    throw FwInputError(Prefix + "not a PE32+ image");
  }
  const uint16_t Subsystem = Image.U16(Optional + kOptionalSubsystem);
  if (Subsystem != kSubsystemBootServiceDriver && Subsystem != kSubsystemRuntimeDriver) {
    throw FwInputError(Prefix + "subsystem " + std::to_string(Subsystem) +
                       " is not an EFI boot-service (11) or runtime (12) driver, so it is no DXE driver");
  }
}

}  // namespace fwvol
