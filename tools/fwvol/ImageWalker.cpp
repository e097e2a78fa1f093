// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ImageWalker.h"

#include "LzmaCodec.h"
#include "PiFirmwareFileSystem.h"

namespace fwvol {

using namespace pi;

namespace {

// EFI_COMPRESSION_SECTION: UncompressedLength (u32), CompressionType (u8).
constexpr size_t kCompressionHeaderTail = 5;
constexpr uint8_t EFI_NOT_COMPRESSED = 0x00;

// What is inside an encapsulation section, when the tool can open it.
struct Opened {
  bool IsVolume = false;     // the body is a volume
  bool IsStream = false;     // Content is a section stream
  Bytes Content;             // decompressed or copied sections
  ByteSpan Volume;           // the volume, when IsVolume
  std::string Note;
};

Opened Open(ByteSpan Stream, const SectionInfo &Section, const std::string &Where) {
  Opened Result;
  const ByteSpan Body = SectionBody(Stream, Section);
  if (Section.Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
    Result.IsVolume = true;
    Result.Volume = Body;
  } else if (Section.Type == EFI_SECTION_GUID_DEFINED) {
    const GuidedSectionInfo Guided = ParseGuidedSection(Stream, Section, Where);
    const ByteSpan Data = Stream.Sub(Section.Offset + Guided.DataOffset, Section.Size - Guided.DataOffset, "data");
    if ((Guided.Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) == 0) {
      Result.IsStream = true;
      Result.Content = Data.ToBytes();
      Result.Note = Guided.Definition.ToString() + ", no processing required";
    } else if (Guided.Definition == kLzmaSectionGuid) {
      Result.IsStream = true;
      Result.Content = LzmaDecompress(Data, Where);
      Result.Note = "LZMA " + Guided.Definition.ToString() + ", " + Hex(Data.size()) + " bytes, decompressed " +
                    Hex(Result.Content.size());
    } else {
      Result.Note = "not opened: " + Guided.Definition.ToString() + " is no encoding this tool knows";
    }
  } else if (Section.Type == EFI_SECTION_COMPRESSION) {
    if (Body.size() >= kCompressionHeaderTail && Body.U8(4) == EFI_NOT_COMPRESSED) {
      Result.IsStream = true;
      Result.Content = Body.Sub(kCompressionHeaderTail, Body.size() - kCompressionHeaderTail, "data").ToBytes();
      Result.Note = "not compressed";
    } else {
      Result.Note = "not opened: EFI/Tiano compression";
    }
  } else if (Section.Type == EFI_SECTION_DISPOSABLE) {
    Result.Note = "not opened: disposable";
  }
  return Result;
}

bool IsEncapsulation(uint8_t Type) {
  return Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE || Type == EFI_SECTION_GUID_DEFINED ||
         Type == EFI_SECTION_COMPRESSION || Type == EFI_SECTION_DISPOSABLE;
}

// File types whose data is not a section stream.
bool HoldsSections(const FileInfo &File) {
  return !File.Deleted && File.Type != EFI_FV_FILETYPE_RAW && File.Type != EFI_FV_FILETYPE_FFS_PAD;
}

class Walker {
 public:
  explicit Walker(WalkVisitor &Visitor) : mVisitor(Visitor) {}

  void Volume(ByteSpan Span, size_t Offset, const std::string &Where, int Depth) {
    if (Depth > kMaxNesting) throw FwInputError(Where + ": volumes nested deeper than " + std::to_string(kMaxNesting));
    const VolumeInfo Info = ParseVolume(Span, Where);
    mVisitor.OnVolume(Info, Offset, Depth);
    const ByteSpan Whole(Span.data(), Info.Length);
    for (const FileInfo &File : Info.Files) {
      const ByteSpan FileBytes = Whole.Sub(File.Offset, File.Size, "file");
      const ByteSpan Data = FileData(Whole, File);
      const bool Sections = HoldsSections(File);
      mVisitor.OnFile(Info, File, FileBytes, Sections ? FileUiName(Data) : "", Depth + 1);
      if (Sections) {
        Stream(Data, Where + " / file " + File.Name.ToString(), Depth + 2);
      }
    }
  }

  void Stream(ByteSpan Span, const std::string &Where, int Depth) {
    if (Depth > kMaxNesting * 3) throw FwInputError(Where + ": sections nested too deeply");
    for (const SectionInfo &Section : ParseSections(Span, Where)) {
      if (!IsEncapsulation(Section.Type)) {
        mVisitor.OnSection(Section, Span, "", Depth);
        continue;
      }
      const Opened Inside = Open(Span, Section, Where);
      mVisitor.OnSection(Section, Span, Inside.Note, Depth);
      const std::string Here = Where + " / section at " + Hex(Section.Offset);
      if (Inside.IsVolume) {
        Volume(Inside.Volume, Section.Offset + Section.HeaderSize, Here, Depth + 1);
      } else if (Inside.IsStream) {
        Stream(ByteSpan(Inside.Content), Here, Depth + 1);
      }
    }
  }

 private:
  WalkVisitor &mVisitor;
};

std::optional<Bytes> FindIn(ByteSpan Span, uint8_t Type, int Depth) {
  if (Depth > kMaxNesting) return std::nullopt;
  for (const SectionInfo &Section : ParseSections(Span, "file")) {
    if (Section.Type == Type) return SectionBody(Span, Section).ToBytes();
  }
  for (const SectionInfo &Section : ParseSections(Span, "file")) {
    if (!IsEncapsulation(Section.Type)) continue;
    const Opened Inside = Open(Span, Section, "file");
    if (Inside.IsStream) {
      if (auto Found = FindIn(ByteSpan(Inside.Content), Type, Depth + 1)) return Found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<size_t> FindTopVolumes(ByteSpan Image) {
  std::vector<size_t> Offsets;
  size_t Offset = 0;
  while (Image.Fits(Offset, kFvMinHeader)) {
    const ByteSpan Rest = Image.Sub(Offset, Image.size() - Offset, "image");
    if (HasVolumeSignature(Rest)) {
      const VolumeInfo Info = ParseVolume(Rest, "volume at " + Hex(Offset));
      Offsets.push_back(Offset);
      Offset += AlignUp(Info.Length, 8);
    } else {
      Offset += 8;  // volumes start at least 8-byte aligned in flash
    }
  }
  if (Offsets.empty()) {
    throw FwInputError("no firmware volume found in the " + Hex(Image.size()) + "-byte image");
  }
  return Offsets;
}

void WalkImage(ByteSpan Image, WalkVisitor &Visitor) {
  Walker Walk(Visitor);
  for (size_t Offset : FindTopVolumes(Image)) {
    Walk.Volume(Image.Sub(Offset, Image.size() - Offset, "image"), Offset, "volume at " + Hex(Offset), 0);
  }
}

std::optional<Bytes> FindSectionBody(ByteSpan FileData, uint8_t Type) { return FindIn(FileData, Type, 0); }

}  // namespace fwvol
