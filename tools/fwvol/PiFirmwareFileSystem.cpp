// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PiFirmwareFileSystem.h"

#include <utility>

namespace fwvol::pi {
namespace {

// Alignments of FFS_ATTRIB_DATA_ALIGNMENT values 0..7, without and with
// FFS_ATTRIB_DATA_ALIGNMENT_2.
constexpr size_t kAlignments[2][8] = {
    {1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024},
    {128 * 1024, 256 * 1024, 512 * 1024, 1024 * 1024, 2 * 1024 * 1024, 4 * 1024 * 1024, 8 * 1024 * 1024,
     16 * 1024 * 1024},
};

constexpr std::pair<uint8_t, const char *> kFileTypeNames[] = {
    {EFI_FV_FILETYPE_RAW, "Raw"},
    {EFI_FV_FILETYPE_FREEFORM, "Freeform"},
    {EFI_FV_FILETYPE_SECURITY_CORE, "SEC core"},
    {EFI_FV_FILETYPE_PEI_CORE, "PEI core"},
    {EFI_FV_FILETYPE_DXE_CORE, "DXE core"},
    {EFI_FV_FILETYPE_PEIM, "PEI module"},
    {EFI_FV_FILETYPE_DRIVER, "DXE driver"},
    {EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER, "PEI module and DXE driver"},
    {EFI_FV_FILETYPE_APPLICATION, "Application"},
    {EFI_FV_FILETYPE_MM, "MM module"},
    {EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, "Volume image"},
    {EFI_FV_FILETYPE_COMBINED_MM_DXE, "MM and DXE module"},
    {EFI_FV_FILETYPE_MM_CORE, "MM core"},
    {EFI_FV_FILETYPE_MM_STANDALONE, "MM standalone module"},
    {EFI_FV_FILETYPE_MM_CORE_STANDALONE, "MM standalone core"},
    {EFI_FV_FILETYPE_FFS_PAD, "Pad"},
};

constexpr std::pair<uint8_t, const char *> kSectionTypeNames[] = {
    {EFI_SECTION_COMPRESSION, "Compressed"},
    {EFI_SECTION_GUID_DEFINED, "GUID defined"},
    {EFI_SECTION_DISPOSABLE, "Disposable"},
    {EFI_SECTION_PE32, "PE32 image"},
    {EFI_SECTION_PIC, "PIC image"},
    {EFI_SECTION_TE, "TE image"},
    {EFI_SECTION_DXE_DEPEX, "DXE dependency"},
    {EFI_SECTION_VERSION, "Version"},
    {EFI_SECTION_USER_INTERFACE, "UI"},
    {EFI_SECTION_COMPATIBILITY16, "16-bit image"},
    {EFI_SECTION_FIRMWARE_VOLUME_IMAGE, "Volume image"},
    {EFI_SECTION_FREEFORM_SUBTYPE_GUID, "Freeform subtype GUID"},
    {EFI_SECTION_RAW, "Raw"},
    {EFI_SECTION_PEI_DEPEX, "PEI dependency"},
    {EFI_SECTION_MM_DEPEX, "MM dependency"},
};

template <size_t N>
const char *Lookup(const std::pair<uint8_t, const char *> (&Table)[N], uint8_t Key) {
  for (const auto &Entry : Table) {
    if (Entry.first == Key) return Entry.second;
  }
  return "Unknown";
}

}  // namespace

size_t FileDataAlignment(uint8_t Attributes) {
  const size_t Index = (Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  return kAlignments[(Attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0 ? 1 : 0][Index];
}

uint8_t AlignmentAttributes(size_t Alignment) {
  for (size_t Second = 0; Second < 2; ++Second) {
    for (size_t Index = 0; Index < 8; ++Index) {
      if (kAlignments[Second][Index] == Alignment) {
        return static_cast<uint8_t>((Index << 3) | (Second != 0 ? FFS_ATTRIB_DATA_ALIGNMENT_2 : 0));
      }
    }
  }
  throw FwInputError("file data alignment " + std::to_string(Alignment) +
                     " cannot be expressed; use 1, 16, 128, 512, 1024, 4096, 32768, 65536, or 131072 to 16777216 in "
                     "powers of two (bytes)");
}

const char *FileTypeName(uint8_t Type) { return Lookup(kFileTypeNames, Type); }
const char *SectionTypeName(uint8_t Type) { return Lookup(kSectionTypeNames, Type); }

}  // namespace fwvol::pi
