// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "VolumeParser.h"

#include "PiFirmwareFileSystem.h"

namespace fwvol {

using namespace pi;

std::string VolumeInfo::Label() const { return Name ? Name->ToString() : std::string("(unnamed)"); }

uint8_t Sum8(ByteSpan Span) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Span) Sum = static_cast<uint8_t>(Sum + Byte);
  return Sum;
}

// Negates the sum modulo 256: a sum of 0x35 gives 0xCB, and a sum of 0 gives 0x100, which the cast
// cuts to 0. Header must be the complete header, with the extended size of a large file, since
// those bytes count too.
uint8_t FileHeaderChecksum(ByteSpan Header) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Header.size(); ++Index) {
    if (Index == kFileHeaderChecksum || Index == kFileDataChecksum || Index == kFileState) continue;
    Sum = static_cast<uint8_t>(Sum + Header.data()[Index]);
  }
  return static_cast<uint8_t>(0x100 - Sum);
}

// The length is tested first, so a span too short for the signature gives false instead of a read
// past its end.
bool HasVolumeSignature(ByteSpan Span) {
  return Span.Fits(kFvSignature, 4) && Span.U32(kFvSignature) == kFvSignatureValue;
}

VolumeInfo ParseVolume(ByteSpan Span, const std::string &Where) {
  if (!Span.Fits(0, kFvMinHeader)) {
    throw FwInputError(Where + ": " + Hex(Span.size()) + " bytes are too few to hold a firmware volume header");
  }
  if (!HasVolumeSignature(Span)) throw FwInputError(Where + ": no firmware volume signature \"_FVH\"");
  VolumeInfo Volume;
  Volume.FileSystem = Guid::At(Span, kFvFileSystemGuid);
  if (Volume.FileSystem == kFfs3Guid) {
    Volume.Ffs3 = true;
  } else if (Volume.FileSystem != kFfs2Guid) {
    throw FwInputError(Where + ": file system " + Volume.FileSystem.ToString() +
                       " is not FFSv2 or FFSv3, which this tool does not understand");
  }
  const uint64_t Length = Span.U64(kFvLength);
  // Compared as 64 bits before the cast to size_t, so a huge claim cannot shrink to a plausible
  // size where size_t has 32 bits. A span longer than the volume is accepted.
  if (Length < kFvMinHeader || Length > Span.size()) {
    throw FwInputError(Where + ": the header claims " + Hex(Length) + " bytes but only " + Hex(Span.size()) +
                       " are there (truncated or corrupted volume)");
  }
  Volume.Length = static_cast<size_t>(Length);
  Volume.HeaderLength = Span.U16(kFvHeaderLength);
  // The checksum loop reads 16-bit words, so an odd length would make its last read run one byte
  // past the header.
  if (Volume.HeaderLength < kFvMinHeader || Volume.HeaderLength > Volume.Length || Volume.HeaderLength % 2 != 0) {
    throw FwInputError(Where + ": header length " + Hex(Volume.HeaderLength) + " is impossible");
  }
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset < Volume.HeaderLength; Offset += 2) Sum = static_cast<uint16_t>(Sum + Span.U16(Offset));
  if (Sum != 0) throw FwInputError(Where + ": the volume header checksum is wrong (corrupted volume)");
  if (Span.U8(kFvRevision) != kFvRevisionValue) {
    throw FwInputError(Where + ": header revision " + std::to_string(Span.U8(kFvRevision)) + " is not 2");
  }

  // Block map entries are pairs of count and block length, ended by a pair of zeros: {0x10,
  // 0x1000}, {0, 0} covers 0x10000 bytes and needs a Length of exactly that.
  uint64_t Covered = 0;
  bool Terminated = false;
  for (size_t Offset = kFvBlockMap; Offset + 8 <= Volume.HeaderLength; Offset += 8) {
    const uint64_t Blocks = Span.U32(Offset);
    const uint64_t BlockLength = Span.U32(Offset + 4);
    if (Blocks == 0 && BlockLength == 0) {
      Terminated = true;
      break;
    }
    Covered += Blocks * BlockLength;  // both below 2^32: no overflow for any realistic map
    // Leaving here keeps Terminated false, so the check below rejects a map that covers too much.
    if (Covered > Volume.Length) break;
  }
  if (!Terminated || Covered != Volume.Length) {
    throw FwInputError(Where + ": the block map does not describe the volume's " + Hex(Volume.Length) + " bytes");
  }
  const uint32_t Attributes = Span.U32(kFvAttributes);
  Volume.ErasePolarity = (Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  // The attribute field holds an exponent: a field of 4 gives 1 << 4 = 16 bytes.
  Volume.Alignment = size_t{1} << ((Attributes & EFI_FVB2_ALIGNMENT) >> kFvAlignmentShift);

  const size_t ExtOffset = Span.U16(kFvExtHeaderOffset);
  if (ExtOffset != 0) {
    // The order of these tests matters: the size field behind the 16-byte name GUID may be read
    // only once the fixed part is known to fit. Bounds are taken against Volume.Length, not the
    // span, so the extended header cannot reach into what follows the volume.
    if (ExtOffset < Volume.HeaderLength || !ByteSpan(Span.data(), Volume.Length).Fits(ExtOffset, kFvExtHeaderSize) ||
        Span.U32(ExtOffset + 16) < kFvExtHeaderSize ||
        !ByteSpan(Span.data(), Volume.Length).Fits(ExtOffset, Span.U32(ExtOffset + 16))) {
      throw FwInputError(Where + ": the extended header at " + Hex(ExtOffset) + " lies outside the volume");
    }
    Volume.Name = Guid::At(Span, ExtOffset);
  }

  const ByteSpan Body(Span.data(), Volume.Length);
  const uint8_t Erase = Volume.EraseByte();
  const std::string Label = Where + " (volume " + Volume.Label() + ")";
  size_t Offset = AlignUp(Volume.HeaderLength, kFileAlignment);
  while (Offset < Volume.Length) {
    const size_t Remaining = Volume.Length - Offset;
    // Fewer bytes than a file header may be left at the end. Erased ones count as free space;
    // others are refused by ParseFile as too short.
    const size_t Probe = Remaining < kFileHeaderSize ? Remaining : kFileHeaderSize;
    if (Body.Sub(Offset, Probe, "file header").AllBytes(Erase)) {
      if (!Body.Sub(Offset, Remaining, "free space").AllBytes(Erase)) {
        throw FwInputError(Label + ": data follows the free space that starts at " + Hex(Offset) +
                           ", which this tool does not understand");
      }
      break;
    }
    FileInfo File = ParseFile(Body, Offset, Remaining, Volume.ErasePolarity, Volume.Ffs3, Label);
    Volume.Files.push_back(File);
    // ParseFile refuses sizes below the header size, so the walk moves forward in each round.
    Offset = AlignUp(Offset + File.Size, kFileAlignment);
  }
  // Aligning after the last file can step past the end: with a Length of 0x1004 and a file ending
  // there, Offset becomes 0x1008. Without the clamp FreeSize would wrap around to a huge number.
  Volume.FreeOffset = Offset < Volume.Length ? Offset : Volume.Length;
  return Volume;
}

FileInfo ParseFile(ByteSpan Container, size_t Offset, size_t Limit, bool ErasePolarity, bool AllowLarge,
                   const std::string &Where) {
  const std::string At = Where + ": file at " + Hex(Offset);
  if (Limit < kFileHeaderSize || !Container.Fits(Offset, kFileHeaderSize)) {
    throw FwInputError(At + ": " + Hex(Limit) + " bytes are too few for a file header");
  }
  FileInfo File;
  File.Offset = Offset;
  File.Name = Guid::At(Container, Offset + kFileName);
  File.Type = Container.U8(Offset + kFileType);
  File.Attributes = Container.U8(Offset + kFileAttributes);
  File.State = Container.U8(Offset + kFileState);
  File.HeaderSize = kFileHeaderSize;
  size_t Size = Container.U24(Offset + kFileSize);
  if ((File.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 && AllowLarge) {
    if (Limit < kFileHeader2Size) throw FwInputError(At + ": too few bytes for a large-file header");
    File.HeaderSize = kFileHeader2Size;
    const uint64_t Extended = Container.U64(Offset + kFileExtendedSize);
    if (Extended > Limit) {
      throw FwInputError(At + " (" + File.Name.ToString() + "): size " + Hex(Extended) + " runs past the volume's end");
    }
    Size = static_cast<size_t>(Extended);
  }
  if (Size < File.HeaderSize || Size > Limit) {
    throw FwInputError(At + " (" + File.Name.ToString() + "): size " + Hex(Size) + " does not fit the " + Hex(Limit) +
                       " bytes left in the volume (corrupted volume)");
  }
  File.Size = Size;

  // With erase polarity 1 a set state bit is stored as 0, hence the complement. A stored 0xF8
  // becomes 0x07, which has EFI_FILE_DATA_VALID set and neither the deleted nor the invalid bit.
  const uint8_t Effective = ErasePolarity ? static_cast<uint8_t>(~File.State) : File.State;
  if ((Effective & EFI_FILE_HEADER_INVALID) != 0 || (Effective & EFI_FILE_DELETED) != 0) {
    // Returning here skips both checksums, so a damaged deleted file does not fail the whole
    // volume.
    File.Deleted = true;
    return File;  // the firmware skips it; its size still leads to the next file
  }
  if ((Effective & EFI_FILE_DATA_VALID) == 0) {
    throw FwInputError(At + " (" + File.Name.ToString() + "): state " + Hex(File.State) +
                       " says the file was never completed");
  }
  const ByteSpan Header = Container.Sub(Offset, File.HeaderSize, "file header");
  if (FileHeaderChecksum(Header) != Header.U8(kFileHeaderChecksum)) {
    throw FwInputError(At + " (" + File.Name.ToString() + "): the file header checksum is wrong (corrupted volume)");
  }
  const uint8_t DataChecksum = Header.U8(kFileDataChecksum);
  if ((File.Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    const ByteSpan Data = Container.Sub(Offset + File.HeaderSize, Size - File.HeaderSize, "file data");
    // Data and checksum byte must add up to 0 modulo 256: data summing to 0x30 needs 0xD0. The
    // cast is needed because the addition is done as int and would give 0x100.
    if (static_cast<uint8_t>(Sum8(Data) + DataChecksum) != 0) {
      throw FwInputError(At + " (" + File.Name.ToString() + "): the file data checksum is wrong (corrupted volume)");
    }
  } else if (DataChecksum != FFS_FIXED_CHECKSUM) {
    throw FwInputError(At + " (" + File.Name.ToString() + "): data checksum " + Hex(DataChecksum) +
                       " should be 0xAA for a file without FFS_ATTRIB_CHECKSUM");
  }
  return File;
}

// Padding between sections is stepped over without a look at its value, and the last section needs
// none: one section filling a stream of 0x16 bytes moves Offset to 0x18, which ends the loop. An
// empty span gives an empty list.
std::vector<SectionInfo> ParseSections(ByteSpan Span, const std::string &Where) {
  std::vector<SectionInfo> Sections;
  size_t Offset = 0;
  while (Offset < Span.size()) {
    const size_t Remaining = Span.size() - Offset;
    if (Remaining < kSectionHeaderSize) {
      throw FwInputError(Where + ": " + std::to_string(Remaining) + " stray bytes after the last section");
    }
    SectionInfo Section;
    Section.Offset = Offset;
    Section.Type = Span.U8(Offset + 3);
    Section.HeaderSize = kSectionHeaderSize;
    size_t Size = Span.U24(Offset);
    if (Size == kSectionSizeInHeader2) {
      if (Remaining < kSectionHeader2Size) throw FwInputError(Where + ": truncated section header at " + Hex(Offset));
      Section.HeaderSize = kSectionHeader2Size;
      Size = Span.U32(Offset + 4);
    }
    // A size of 0 must not pass: Offset would stay where it is and the loop would never end.
    if (Size < Section.HeaderSize || Size > Remaining) {
      throw FwInputError(Where + ": section at " + Hex(Offset) + " claims " + Hex(Size) + " bytes, " + Hex(Remaining) +
                         " are left (corrupted file)");
    }
    Section.Size = Size;
    Sections.push_back(Section);
    Offset = AlignUp(Offset + Size, kSectionAlignment);
  }
  return Sections;
}

// Section has to come from ParseSections on the same Stream; its type is not checked here. A
// DataOffset equal to Section.Size is accepted and means an empty payload.
GuidedSectionInfo ParseGuidedSection(ByteSpan Stream, const SectionInfo &Section, const std::string &Where) {
  const ByteSpan Whole = Stream.Sub(Section.Offset, Section.Size, "section");
  if (Section.Size < Section.HeaderSize + kGuidedHeaderTail) {
    throw FwInputError(Where + ": GUID-defined section at " + Hex(Section.Offset) + " is too short for its header");
  }
  GuidedSectionInfo Guided;
  Guided.Definition = Guid::At(Whole, Section.HeaderSize + kGuidedGuid);
  Guided.DataOffset = Whole.U16(Section.HeaderSize + kGuidedDataOffset);
  Guided.Attributes = Whole.U16(Section.HeaderSize + kGuidedAttributes);
  if (Guided.DataOffset < Section.HeaderSize + kGuidedHeaderTail || Guided.DataOffset > Section.Size) {
    throw FwInputError(Where + ": GUID-defined section at " + Hex(Section.Offset) + " has data offset " +
                       Hex(Guided.DataOffset) + " outside its " + Hex(Section.Size) + " bytes");
  }
  return Guided;
}

// The subtraction cannot wrap for a section from ParseSections, which refuses sizes below the
// header size.
ByteSpan SectionBody(ByteSpan Stream, const SectionInfo &Section) {
  return Stream.Sub(Section.Offset + Section.HeaderSize, Section.Size - Section.HeaderSize, "section body");
}

ByteSpan FileData(ByteSpan Volume, const FileInfo &File) {
  return Volume.Sub(File.Offset + File.HeaderSize, File.Size - File.HeaderSize, "file data");
}

// An odd last byte is ignored, and a text without its NUL ends with the body. Control characters
// become '?' too.
std::string UiText(ByteSpan Body) {
  std::string Text;
  for (size_t Offset = 0; Offset + 1 < Body.size(); Offset += 2) {
    const uint16_t Unit = Body.U16(Offset);
    if (Unit == 0) break;
    Text.push_back(Unit >= 0x20 && Unit < 0x7F ? static_cast<char>(Unit) : '?');
  }
  return Text;
}

// Looks at top-level sections only, and the first UI section wins. The stream is parsed to its end
// before the search, so damage behind a UI section also gives "".
std::string FileUiName(ByteSpan Data) {
  try {
    for (const SectionInfo &Section : ParseSections(Data, "file")) {
      if (Section.Type == EFI_SECTION_USER_INTERFACE) return UiText(SectionBody(Data, Section));
    }
  } catch (const FwError &) {
    // Files whose data is not a section stream (raw, pad) have no name.
  }
  return "";
}

}  // namespace fwvol
