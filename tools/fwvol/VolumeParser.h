// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bounded parsing of firmware volumes, FFS files and section streams.
//
// Each parser checks every size field against its container and every
// checksum the PI specification defines, and throws FwError with the place
// and the reason for anything it does not understand, so a caller that gets a
// result can rely on it.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Guid.h"

namespace fwvol {

struct FileInfo {
  size_t Offset = 0;      // from the start of the volume
  size_t HeaderSize = 0;  // 24, or 32 for a large file
  size_t Size = 0;        // header included
  Guid Name;
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  uint8_t State = 0;      // as stored
  bool Deleted = false;   // a file the firmware skips
};

struct VolumeInfo {
  size_t Length = 0;
  size_t HeaderLength = 0;
  bool ErasePolarity = true;  // erased bytes read 0xFF
  bool Ffs3 = false;          // large files allowed
  size_t Alignment = 1;       // the volume's own alignment (EFI_FVB2_ALIGNMENT)
  Guid FileSystem;
  std::optional<Guid> Name;   // from the extended header
  std::vector<FileInfo> Files;
  size_t FreeOffset = 0;      // first byte after the last file, file-aligned
  uint8_t EraseByte() const { return ErasePolarity ? 0xFF : 0x00; }
  size_t FreeSize() const { return Length - FreeOffset; }
  // The volume's name GUID, or "unnamed" for messages.
  std::string Label() const;
};

struct SectionInfo {
  size_t Offset = 0;      // from the start of the stream
  size_t HeaderSize = 0;  // 4, or 8 for the extended-size header
  size_t Size = 0;        // header included
  uint8_t Type = 0;
};

// A GUID-defined section's own header fields.
struct GuidedSectionInfo {
  Guid Definition;
  size_t DataOffset = 0;  // from the start of the section
  uint16_t Attributes = 0;
};

// True when Span starts with something that claims to be a volume header.
bool HasVolumeSignature(ByteSpan Span);

// Parses the volume at the start of Span (its length comes from its header).
// Where names the volume's place in messages.
VolumeInfo ParseVolume(ByteSpan Span, const std::string &Where);

// Parses one FFS file at Offset of Container, with at most Limit bytes
// available to it; checks header and data checksums.
FileInfo ParseFile(ByteSpan Container, size_t Offset, size_t Limit, bool ErasePolarity, bool AllowLarge,
                   const std::string &Where);

// Parses a stream of 4-byte-aligned sections that fills Span exactly.
std::vector<SectionInfo> ParseSections(ByteSpan Span, const std::string &Where);
GuidedSectionInfo ParseGuidedSection(ByteSpan Stream, const SectionInfo &Section, const std::string &Where);

// The body of a section (after its header).
ByteSpan SectionBody(ByteSpan Stream, const SectionInfo &Section);
// The data of a file (after its header).
ByteSpan FileData(ByteSpan Volume, const FileInfo &File);

// The text of a UI section body (UCS-2, NUL-terminated), as ASCII with '?' for
// anything else.
std::string UiText(ByteSpan Body);
// The UI name of a file whose data is Data, or "" when it has none.
std::string FileUiName(ByteSpan Data);

// 8-bit checksums.
uint8_t Sum8(ByteSpan Span);
// The header checksum byte that makes a file header sum to zero with State and
// the data checksum taken as zero.
uint8_t FileHeaderChecksum(ByteSpan Header);

}  // namespace fwvol
