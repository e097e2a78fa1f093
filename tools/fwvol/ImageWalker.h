// SPDX-License-Identifier: BSD-2-Clause-Patent
// A walk over every volume, file and section of a firmware image, opening
// nested volumes and LZMA-compressed sections on the way.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "VolumeParser.h"

namespace fwvol {

// Nesting deeper than this (volume in file in section ...) is refused: real
// images nest three or four levels, and the bound stops crafted input from
// recursing without end.
constexpr int kMaxNesting = 12;

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // A volume at Offset of its container (the image, or a section body).
  virtual void OnVolume(const VolumeInfo &Volume, size_t Offset, int Depth) {}
  // A file of Volume; Bytes is the whole file, header included.
  virtual void OnFile(const VolumeInfo &Volume, const FileInfo &File, ByteSpan Bytes, const std::string &UiName,
                      int Depth) {}
  // A section of Stream. Note says what became of an encapsulation section
  // ("LZMA, decompressed 0x...", "not opened: ...").
  virtual void OnSection(const SectionInfo &Section, ByteSpan Stream, const std::string &Note, int Depth) {}
};

// Offsets of the top-level volumes of a flash image, in order. Throws FwError
// when there is none or one is malformed.
std::vector<size_t> FindTopVolumes(ByteSpan Image);

void WalkImage(ByteSpan Image, WalkVisitor &Visitor);

// The body of the first section of Type in a file's data, looking inside
// encapsulation sections too.
std::optional<Bytes> FindSectionBody(ByteSpan FileData, uint8_t Type);

}  // namespace fwvol
