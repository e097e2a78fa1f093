// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FfsFileBuilder.h"

#include <algorithm>

#include "PeImage.h"
#include "PiFirmwareFileSystem.h"
#include "VolumeParser.h"

namespace fwvol {

using namespace pi;

Bytes BuildDepex(const DriverFileSpec &Spec) {
  Bytes Depex;
  auto Emit = [&Depex](uint8_t Opcode, const Guid *Operand) {
    Depex.push_back(Opcode);
    if (Operand != nullptr) Depex.insert(Depex.end(), Operand->Raw.begin(), Operand->Raw.end());
  };
  const int Kinds = (Spec.Protocols.empty() ? 0 : 1) + (Spec.After ? 1 : 0) + (Spec.Before ? 1 : 0) +
                    (Spec.DependsOnNothing ? 1 : 0);
  if (Kinds > 1) {
    throw FwError("a dependency expression holds either protocols, or one AFTER, or one BEFORE, or TRUE, not several");
  }
  if (Spec.DependsOnNothing) {
    Emit(EFI_DEP_TRUE, nullptr);
  } else if (Spec.After) {
    Emit(EFI_DEP_AFTER, &*Spec.After);
  } else if (Spec.Before) {
    Emit(EFI_DEP_BEFORE, &*Spec.Before);
  } else {
    for (size_t Index = 0; Index < Spec.Protocols.size(); ++Index) {
      Emit(EFI_DEP_PUSH, &Spec.Protocols[Index]);
      if (Index > 0) Emit(EFI_DEP_AND, nullptr);
    }
  }
  if (!Depex.empty()) Emit(EFI_DEP_END, nullptr);
  return Depex;
}

Bytes BuildSection(uint8_t Type, ByteSpan Body) {
  Bytes Section;
  // The comparison is strict because a total equal to kSectionSizeInHeader2 would read as the
  // marker for the extended header.
  if (Body.size() + kSectionHeaderSize < kSectionSizeInHeader2) {
    Section.resize(kSectionHeaderSize);
    PutU24(Section.data(), static_cast<uint32_t>(Body.size() + kSectionHeaderSize));
  } else {
    // Keeps the 32-bit total, header included, from wrapping.
    if (Body.size() > UINT32_MAX - kSectionHeader2Size) throw FwError("section body too large");
    Section.resize(kSectionHeader2Size);
    PutU24(Section.data(), kSectionSizeInHeader2);
    PutU32(Section.data() + 4, static_cast<uint32_t>(Body.size() + kSectionHeader2Size));
  }
  Section[3] = Type;
  Section.insert(Section.end(), Body.begin(), Body.end());
  return Section;
}

Bytes BuildUiSection(const std::string &Name) {
  Bytes Body;
  for (unsigned char Char : Name) {
    if (Char < 0x20 || Char >= 0x7F) throw FwError("driver name \"" + Name + "\" must be printable ASCII");
    AppendU16(Body, Char);
  }
  AppendU16(Body, 0);
  return BuildSection(EFI_SECTION_USER_INTERFACE, ByteSpan(Body));
}

void SetFileStateComplete(uint8_t *File, bool ErasePolarity) {
  File[kFileState] = ErasePolarity ? static_cast<uint8_t>(~kFileStateComplete) : kFileStateComplete;
}

Bytes BuildFile(const Guid &Name, uint8_t Type, uint8_t Attributes, const std::vector<Bytes> &Sections,
                bool ErasePolarity) {
  Bytes File(kFileHeaderSize, 0);
  for (const Bytes &Section : Sections) {
    // Padding goes before a section, so the last one gets none. Offsets count from the end of the
    // header: after a 5-byte section the next starts at 8.
    File.resize(kFileHeaderSize + AlignUp(File.size() - kFileHeaderSize, kSectionAlignment), 0);
    File.insert(File.end(), Section.begin(), Section.end());
  }
  if (File.size() > kMaxFileSize24) {
    throw FwError("file " + Name.ToString() + " would be " + Hex(File.size()) +
                  " bytes, more than a file header can describe");
  }
  std::copy(Name.Raw.begin(), Name.Raw.end(), File.begin() + kFileName);
  File[kFileType] = Type;
  // The size is stored in 24 bits here, so the large-file flag must not be set.
  File[kFileAttributes] = Attributes & static_cast<uint8_t>(~FFS_ATTRIB_LARGE_FILE);
  PutU24(File.data() + kFileSize, static_cast<uint32_t>(File.size()));
  if ((Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    // Makes data and checksum add up to zero modulo 256: a sum of 0x30 stores 0xD0, and a sum of 0
    // stores 0.
    File[kFileDataChecksum] = static_cast<uint8_t>(
        0x100 - Sum8(ByteSpan(File.data() + kFileHeaderSize, File.size() - kFileHeaderSize)));
  } else {
    File[kFileDataChecksum] = FFS_FIXED_CHECKSUM;
  }
  // Name, type, attributes and size must be final by now, since this checksum covers them.
  File[kFileHeaderChecksum] = FileHeaderChecksum(ByteSpan(File.data(), kFileHeaderSize));
  SetFileStateComplete(File.data(), ErasePolarity);
  return File;
}

Bytes BuildPadFile(size_t Size, bool ErasePolarity) {
  if (Size < kFileHeaderSize || Size > kMaxFileSize24) throw FwError("impossible pad file size " + Hex(Size));
  Guid PadName;
  PadName.Raw.fill(0xFF);
  Bytes Pad = BuildFile(PadName, EFI_FV_FILETYPE_FFS_PAD, 0, {}, ErasePolarity);
  Pad.resize(Size, ErasePolarity ? 0xFF : 0x00);
  PutU24(Pad.data() + kFileSize, static_cast<uint32_t>(Size));
  // BuildFile computed its checksum for a header-only file, so the new size needs a new one.
  Pad[kFileHeaderChecksum] = FileHeaderChecksum(ByteSpan(Pad.data(), kFileHeaderSize));
  return Pad;
}

Bytes BuildDriverFile(const DriverFileSpec &Spec) {
  if (Spec.Name.empty()) throw FwError("a driver file needs a name for its UI section");
  CheckDriverImage(ByteSpan(Spec.Image), Spec.Name);
  std::vector<Bytes> Sections;
  const Bytes Depex = BuildDepex(Spec);
  if (!Depex.empty()) Sections.push_back(BuildSection(EFI_SECTION_DXE_DEPEX, ByteSpan(Depex)));
  Sections.push_back(BuildSection(EFI_SECTION_PE32, ByteSpan(Spec.Image)));
  Sections.push_back(BuildUiSection(Spec.Name));
  const Guid Name = Spec.FileGuid ? *Spec.FileGuid : Guid::FromName(Spec.Name);
  // The file is not in a volume yet, so State is written for one that erases to ones.
  // SetFileStateComplete can rewrite that byte alone.
  return BuildFile(Name, EFI_FV_FILETYPE_DRIVER, AlignmentAttributes(Spec.Alignment), Sections, true);
}

}  // namespace fwvol
