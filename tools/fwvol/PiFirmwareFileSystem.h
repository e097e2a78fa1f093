// SPDX-License-Identifier: BSD-2-Clause-Patent
// Layouts and constants of the PI firmware volume, firmware file system (FFS)
// and file sections that the tool reads and writes. The records are handled
// as bytes at these offsets, never as overlaid structures, so the layout is
// stated once here and every access is bounded.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Guid.h"

namespace fwvol::pi {

// EFI_FIRMWARE_VOLUME_HEADER
constexpr size_t kFvFileSystemGuid = 16;
constexpr size_t kFvLength = 32;
constexpr size_t kFvSignature = 40;
constexpr size_t kFvAttributes = 44;
constexpr size_t kFvHeaderLength = 48;
constexpr size_t kFvChecksum = 50;
constexpr size_t kFvExtHeaderOffset = 52;
constexpr size_t kFvRevision = 55;
constexpr size_t kFvBlockMap = 56;
constexpr size_t kFvMinHeader = kFvBlockMap + 16;  // one block-map entry and its terminator
constexpr uint32_t kFvSignatureValue = 0x4856465F;  // "_FVH"
constexpr uint8_t kFvRevisionValue = 2;
constexpr uint32_t EFI_FVB2_ERASE_POLARITY = 0x00000800;
// log2 of the volume's own alignment, which bounds what its files may ask for.
constexpr uint32_t EFI_FVB2_ALIGNMENT = 0x001F0000;
constexpr int kFvAlignmentShift = 16;
// EFI_FIRMWARE_VOLUME_EXT_HEADER: FvName, then ExtHeaderSize.
constexpr size_t kFvExtHeaderSize = 20;

// EFI_FFS_FILE_HEADER and EFI_FFS_FILE_HEADER2
constexpr size_t kFileName = 0;
constexpr size_t kFileHeaderChecksum = 16;
constexpr size_t kFileDataChecksum = 17;
constexpr size_t kFileType = 18;
constexpr size_t kFileAttributes = 19;
constexpr size_t kFileSize = 20;
constexpr size_t kFileState = 23;
constexpr size_t kFileExtendedSize = 24;
constexpr size_t kFileHeaderSize = 24;
constexpr size_t kFileHeader2Size = 32;
constexpr size_t kFileAlignment = 8;
constexpr uint32_t kMaxFileSize24 = 0xFFFFFF;

constexpr uint8_t FFS_ATTRIB_LARGE_FILE = 0x01;
constexpr uint8_t FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02;
constexpr uint8_t FFS_ATTRIB_FIXED = 0x04;
constexpr uint8_t FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
constexpr uint8_t FFS_ATTRIB_CHECKSUM = 0x40;
constexpr uint8_t FFS_FIXED_CHECKSUM = 0xAA;

// EFI_FFS_FILE_STATE bits, as set when the erase polarity is 0; under erase
// polarity 1 the stored byte is their complement.
constexpr uint8_t EFI_FILE_HEADER_CONSTRUCTION = 0x01;
constexpr uint8_t EFI_FILE_HEADER_VALID = 0x02;
constexpr uint8_t EFI_FILE_DATA_VALID = 0x04;
constexpr uint8_t EFI_FILE_MARKED_FOR_UPDATE = 0x08;
constexpr uint8_t EFI_FILE_DELETED = 0x10;
constexpr uint8_t EFI_FILE_HEADER_INVALID = 0x20;
constexpr uint8_t kFileStateComplete = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

// EFI_FV_FILETYPE
constexpr uint8_t EFI_FV_FILETYPE_RAW = 0x01;
constexpr uint8_t EFI_FV_FILETYPE_FREEFORM = 0x02;
constexpr uint8_t EFI_FV_FILETYPE_SECURITY_CORE = 0x03;
constexpr uint8_t EFI_FV_FILETYPE_PEI_CORE = 0x04;
constexpr uint8_t EFI_FV_FILETYPE_DXE_CORE = 0x05;
constexpr uint8_t EFI_FV_FILETYPE_PEIM = 0x06;
constexpr uint8_t EFI_FV_FILETYPE_DRIVER = 0x07;
constexpr uint8_t EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER = 0x08;
constexpr uint8_t EFI_FV_FILETYPE_APPLICATION = 0x09;
constexpr uint8_t EFI_FV_FILETYPE_MM = 0x0A;
constexpr uint8_t EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
constexpr uint8_t EFI_FV_FILETYPE_COMBINED_MM_DXE = 0x0C;
constexpr uint8_t EFI_FV_FILETYPE_MM_CORE = 0x0D;
constexpr uint8_t EFI_FV_FILETYPE_MM_STANDALONE = 0x0E;
constexpr uint8_t EFI_FV_FILETYPE_MM_CORE_STANDALONE = 0x0F;
constexpr uint8_t EFI_FV_FILETYPE_FFS_PAD = 0xF0;

// EFI_COMMON_SECTION_HEADER and EFI_COMMON_SECTION_HEADER2
constexpr size_t kSectionHeaderSize = 4;
constexpr size_t kSectionHeader2Size = 8;
constexpr size_t kSectionAlignment = 4;
constexpr uint32_t kSectionSizeInHeader2 = 0xFFFFFF;

// EFI_SECTION_TYPE
constexpr uint8_t EFI_SECTION_COMPRESSION = 0x01;
constexpr uint8_t EFI_SECTION_GUID_DEFINED = 0x02;
constexpr uint8_t EFI_SECTION_DISPOSABLE = 0x03;
constexpr uint8_t EFI_SECTION_PE32 = 0x10;
constexpr uint8_t EFI_SECTION_PIC = 0x11;
constexpr uint8_t EFI_SECTION_TE = 0x12;
constexpr uint8_t EFI_SECTION_DXE_DEPEX = 0x13;
constexpr uint8_t EFI_SECTION_VERSION = 0x14;
constexpr uint8_t EFI_SECTION_USER_INTERFACE = 0x15;
constexpr uint8_t EFI_SECTION_COMPATIBILITY16 = 0x16;
constexpr uint8_t EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
constexpr uint8_t EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
constexpr uint8_t EFI_SECTION_RAW = 0x19;
constexpr uint8_t EFI_SECTION_PEI_DEPEX = 0x1B;
constexpr uint8_t EFI_SECTION_MM_DEPEX = 0x1C;

// EFI_GUID_DEFINED_SECTION after the common header: SectionDefinitionGuid,
// DataOffset (from the start of the section), Attributes.
constexpr size_t kGuidedGuid = 0;
constexpr size_t kGuidedDataOffset = 16;
constexpr size_t kGuidedAttributes = 18;
constexpr size_t kGuidedHeaderTail = 20;
constexpr uint16_t EFI_GUIDED_SECTION_PROCESSING_REQUIRED = 0x01;

// Dependency-expression opcodes.
constexpr uint8_t EFI_DEP_BEFORE = 0x00;
constexpr uint8_t EFI_DEP_AFTER = 0x01;
constexpr uint8_t EFI_DEP_PUSH = 0x02;
constexpr uint8_t EFI_DEP_AND = 0x03;
constexpr uint8_t EFI_DEP_TRUE = 0x06;
constexpr uint8_t EFI_DEP_END = 0x08;

// File-system GUIDs of the volumes the tool understands.
inline const Guid kFfs2Guid = Guid::Parse("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
inline const Guid kFfs3Guid = Guid::Parse("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A");
// The LZMA GUID-defined section (13-byte "alone" header, then the stream).
inline const Guid kLzmaSectionGuid = Guid::Parse("EE4E5898-3914-4259-9D6E-DC7BD79403CF");

// The data alignment a file's attributes ask for, in bytes.
size_t FileDataAlignment(uint8_t Attributes);
// The attribute bits that ask for Alignment bytes; throws FwError for a value
// the file header cannot express.
uint8_t AlignmentAttributes(size_t Alignment);

// Names for listings.
const char *FileTypeName(uint8_t Type);
const char *SectionTypeName(uint8_t Type);

}  // namespace fwvol::pi
