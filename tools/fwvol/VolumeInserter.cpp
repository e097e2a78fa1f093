// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "VolumeInserter.h"

#include <algorithm>

#include "FfsFileBuilder.h"
#include "ImageWalker.h"
#include "LzmaCodec.h"
#include "PiFirmwareFileSystem.h"
#include "VolumeParser.h"

namespace fwvol {

using namespace pi;

namespace {

bool HoldsDxeCore(const VolumeInfo &Volume) {
  return std::any_of(Volume.Files.begin(), Volume.Files.end(),
                     [](const FileInfo &File) { return !File.Deleted && File.Type == EFI_FV_FILETYPE_DXE_CORE; });
}

bool Matches(const VolumeInfo &Volume, const InsertRequest &Request) {
  return Request.Volume ? (Volume.Name && *Volume.Name == *Request.Volume) : HoldsDxeCore(Volume);
}

// First pass: the whole image must parse, and exactly one volume must be the
// target, before anything is changed.
class TargetFinder : public WalkVisitor {
 public:
  explicit TargetFinder(const InsertRequest &Request) : mRequest(Request) {}
  void OnVolume(const VolumeInfo &Volume, size_t, int) override {
    Seen.push_back(Volume.Label());
    if (Matches(Volume, mRequest)) ++Targets;
  }
  std::vector<std::string> Seen;
  int Targets = 0;

 private:
  const InsertRequest &mRequest;
};

// The files to insert, checked and with State set for the target volume.
struct Incoming {
  Bytes Bytes_;
  FileInfo Info;
};

class Inserter {
 public:
  Inserter(const InsertRequest &Request, InsertReport &Report) : mRequest(Request), mReport(Report) {}

  // Volume holds exactly one volume's bytes (or a section body that starts
  // with one); its size never changes.
  bool EditVolume(Bytes &Volume, const std::string &Where, int Depth) {
    if (Depth > kMaxNesting) return false;
    const VolumeInfo Info = ParseVolume(ByteSpan(Volume), Where);
    if (Matches(Info, mRequest)) {
      Append(Volume, Info, Where);
      return true;
    }
    for (size_t Index = 0; Index < Info.Files.size(); ++Index) {
      const FileInfo &File = Info.Files[Index];
      if (File.Deleted || File.Type == EFI_FV_FILETYPE_RAW || File.Type == EFI_FV_FILETYPE_FFS_PAD) continue;
      if (EditFile(Volume, Info, Index, Where + " / file " + File.Name.ToString(), Depth)) return true;
    }
    return false;
  }

 private:
  void Append(Bytes &Volume, const VolumeInfo &Info, const std::string &Where) {
    std::vector<Incoming> Files;
    for (const Bytes &Raw : mRequest.Files) {
      Incoming File{Raw, {}};
      if (File.Bytes_.size() < kFileHeaderSize) throw FwInputError("an input file is too short to be an FFS file");
      SetFileStateComplete(File.Bytes_.data(), Info.ErasePolarity);
      File.Info = ParseFile(ByteSpan(File.Bytes_), 0, File.Bytes_.size(), Info.ErasePolarity, Info.Ffs3,
                            "input FFS file");
      if (File.Info.Size != File.Bytes_.size()) {
        throw FwInputError("input FFS file " + File.Info.Name.ToString() + ": header says " + Hex(File.Info.Size) +
                           " bytes, the file has " + Hex(File.Bytes_.size()));
      }
      if (File.Info.Type == EFI_FV_FILETYPE_FFS_PAD) throw FwError("will not insert a pad file");
      for (const FileInfo &Present : Info.Files) {
        if (!Present.Deleted && Present.Name == File.Info.Name) {
          throw FwError("volume " + Info.Label() + " already holds a file " + Present.Name.ToString() +
                        "; two files of one GUID would confuse the dispatcher");
        }
      }
      for (const Incoming &Earlier : Files) {
        if (Earlier.Info.Name == File.Info.Name) {
          throw FwError("two input files share the GUID " + File.Info.Name.ToString());
        }
      }
      Files.push_back(std::move(File));
    }

    // Lay the files out after the last one, each on an 8-byte boundary, with a
    // pad file before any whose data must start on a larger boundary.
    struct Slot {
      size_t PadAt = 0, PadSize = 0, At = 0;
    };
    std::vector<Slot> Slots;
    size_t Position = Info.FreeOffset;
    for (const Incoming &File : Files) {
      Slot Place;
      const size_t Alignment = FileDataAlignment(File.Info.Attributes);
      // Offsets are relative to the volume; only an alignment the volume
      // itself keeps in memory holds at run time.
      if (Alignment > Info.Alignment) {
        throw FwError("file " + File.Info.Name.ToString() + " asks for " + std::to_string(Alignment) +
                      "-byte data alignment, but volume " + Info.Label() + " is only " +
                      std::to_string(Info.Alignment) + "-byte aligned");
      }
      if (Alignment > kFileAlignment && (Position + File.Info.HeaderSize) % Alignment != 0) {
        Place.PadAt = Position;
        Place.PadSize = (Alignment - (Position + kFileHeaderSize + File.Info.HeaderSize) % Alignment) % Alignment +
                        kFileHeaderSize;
        Position += Place.PadSize;
      }
      Place.At = Position;
      Position = AlignUp(Position + File.Info.Size, kFileAlignment);
      Slots.push_back(Place);
    }
    const size_t End = Slots.empty() ? Info.FreeOffset : Slots.back().At + Files.back().Info.Size;
    if (End > Info.Length) {
      throw FwError("the files do not fit: volume " + Info.Label() + " has " + Hex(Info.FreeSize()) +
                    " bytes free at " + Hex(Info.FreeOffset) + ", they need " + Hex(End - Info.FreeOffset));
    }

    for (size_t Index = 0; Index < Files.size(); ++Index) {
      if (Slots[Index].PadSize != 0) {
        const Bytes Pad = BuildPadFile(Slots[Index].PadSize, Info.ErasePolarity);
        std::copy(Pad.begin(), Pad.end(), Volume.begin() + Slots[Index].PadAt);
        ++mReport.PadFiles;
      }
      std::copy(Files[Index].Bytes_.begin(), Files[Index].Bytes_.end(), Volume.begin() + Slots[Index].At);
      mReport.Files.push_back({Files[Index].Info.Name, Slots[Index].At});
    }
    mReport.Volume = Info.Label();
    mReport.VolumeSize = Info.Length;
    mReport.FreeBefore = Info.FreeSize();
    mReport.FreeAfter = Info.Length - std::min(Info.Length, AlignUp(End, kFileAlignment));
    (void)Where;
  }

  bool EditFile(Bytes &Volume, const VolumeInfo &Info, size_t Index, const std::string &Where, int Depth) {
    const FileInfo &File = Info.Files[Index];
    const ByteSpan Whole(Volume);
    Bytes Stream = FileData(Whole, File).ToBytes();
    if (!EditStream(Stream, Where, Depth + 1)) return false;

    const size_t NewSize = File.HeaderSize + Stream.size();
    const bool Last = Index + 1 == Info.Files.size();
    if (NewSize != File.Size) {
      if (File.HeaderSize != kFileHeaderSize || NewSize > kMaxFileSize24) {
        throw FwError(Where + ": the file would grow to " + Hex(NewSize) + " bytes, which this tool cannot describe");
      }
      if (!Last && AlignUp(NewSize, kFileAlignment) != AlignUp(File.Size, kFileAlignment)) {
        throw FwError(Where + ": the file changes size from " + Hex(File.Size) + " to " + Hex(NewSize) +
                      " bytes, but other files follow it and moving them is not supported");
      }
      if (File.Offset + NewSize > Info.Length) {
        throw FwError(Where + ": the rewritten file (" + Hex(NewSize) + " bytes) does not fit volume " +
                      Info.Label() + ", which has room for " + Hex(Info.Length - File.Offset) + " from the file on");
      }
    }
    // Header: same name, type, attributes and state; new size and checksums.
    uint8_t *Header = Volume.data() + File.Offset;
    PutU24(Header + kFileSize, static_cast<uint32_t>(NewSize));
    Header[kFileDataChecksum] = (File.Attributes & FFS_ATTRIB_CHECKSUM) != 0
                                    ? static_cast<uint8_t>(0x100 - Sum8(ByteSpan(Stream)))
                                    : FFS_FIXED_CHECKSUM;
    Header[kFileHeaderChecksum] = FileHeaderChecksum(ByteSpan(Header, File.HeaderSize));
    const size_t OldEnd = File.Offset + File.Size;
    const size_t NewEnd = File.Offset + NewSize;
    std::copy(Stream.begin(), Stream.end(), Volume.begin() + File.Offset + File.HeaderSize);
    if (NewEnd < OldEnd) std::fill(Volume.begin() + NewEnd, Volume.begin() + OldEnd, Info.EraseByte());

    if (NewSize != File.Size && mReport.OuterVolume.empty()) {
      mReport.OuterVolume = Info.Label();
      mReport.OuterFreeBefore = Info.FreeSize();
      mReport.OuterFreeAfter = Info.Length - std::min(Info.Length, AlignUp(NewEnd, kFileAlignment));
    }
    return true;
  }

  bool EditStream(Bytes &Stream, const std::string &Where, int Depth) {
    if (Depth > kMaxNesting * 3) return false;
    const std::vector<SectionInfo> Sections = ParseSections(ByteSpan(Stream), Where);
    for (size_t Index = 0; Index < Sections.size(); ++Index) {
      const SectionInfo &Section = Sections[Index];
      const std::string Here = Where + " / section at " + Hex(Section.Offset);
      if (Section.Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
        const size_t BodyAt = Section.Offset + Section.HeaderSize;
        Bytes Body(Stream.begin() + BodyAt, Stream.begin() + Section.Offset + Section.Size);
        if (EditVolume(Body, Here, Depth + 1)) {
          std::copy(Body.begin(), Body.end(), Stream.begin() + BodyAt);
          return true;
        }
        continue;
      }
      if (Section.Type != EFI_SECTION_GUID_DEFINED) continue;
      const GuidedSectionInfo Guided = ParseGuidedSection(ByteSpan(Stream), Section, Here);
      if (Guided.Definition != kLzmaSectionGuid ||
          (Guided.Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) == 0) {
        continue;  // only LZMA sections are re-encoded
      }
      const ByteSpan Data(Stream.data() + Section.Offset + Guided.DataOffset, Section.Size - Guided.DataOffset);
      Bytes Plain = LzmaDecompress(Data, Here);
      if (!EditStream(Plain, Here, Depth + 1)) continue;
      const Bytes Packed = LzmaCompress(ByteSpan(Plain));

      Bytes Rebuilt(Stream.begin() + Section.Offset, Stream.begin() + Section.Offset + Guided.DataOffset);
      Rebuilt.insert(Rebuilt.end(), Packed.begin(), Packed.end());
      if (Section.HeaderSize == kSectionHeaderSize) {
        if (Rebuilt.size() >= kSectionSizeInHeader2) {
          throw FwError(Here + ": the recompressed section (" + Hex(Rebuilt.size()) +
                        " bytes) needs an extended-size header, which this tool does not write");
        }
        PutU24(Rebuilt.data(), static_cast<uint32_t>(Rebuilt.size()));
      } else {
        PutU32(Rebuilt.data() + 4, static_cast<uint32_t>(Rebuilt.size()));
      }
      const bool Last = Index + 1 == Sections.size();
      if (!Last && AlignUp(Rebuilt.size(), kSectionAlignment) != AlignUp(Section.Size, kSectionAlignment)) {
        throw FwError(Here + ": the recompressed section changes size and other sections follow it; moving them"
                      " is not supported");
      }
      if (!mReport.Compressed) {
        mReport.Compressed = true;
        mReport.CompressedBefore = Data.size();
        mReport.CompressedAfter = Packed.size();
        mReport.DecompressedSize = Plain.size();
      }
      if (Last) {
        Stream.resize(Section.Offset);
        Stream.insert(Stream.end(), Rebuilt.begin(), Rebuilt.end());
      } else {
        std::copy(Rebuilt.begin(), Rebuilt.end(), Stream.begin() + Section.Offset);
      }
      return true;
    }
    return false;
  }

  const InsertRequest &mRequest;
  InsertReport &mReport;
};

// Last pass: the written image must parse, and hold every inserted file, byte
// for byte, in the target volume.
class InsertedCheck : public WalkVisitor {
 public:
  InsertedCheck(const InsertRequest &Request, const InsertReport &Report) : mRequest(Request), mReport(Report) {}
  void OnFile(const VolumeInfo &Volume, const FileInfo &File, ByteSpan Bytes_, const std::string &, int) override {
    if (!Matches(Volume, mRequest)) return;
    for (size_t Index = 0; Index < mReport.Files.size(); ++Index) {
      if (mReport.Files[Index].Name != File.Name) continue;
      Bytes Expected = mRequest.Files[Index];
      SetFileStateComplete(Expected.data(), Volume.ErasePolarity);
      if (Bytes_.size() == Expected.size() && std::equal(Expected.begin(), Expected.end(), Bytes_.begin())) {
        ++Found;
      }
    }
  }
  size_t Found = 0;

 private:
  const InsertRequest &mRequest;
  const InsertReport &mReport;
};

}  // namespace

Bytes InsertFiles(ByteSpan Image, const InsertRequest &Request, InsertReport &Report) {
  if (Request.Files.empty()) throw FwError("no files to insert");
  Report = InsertReport{};

  TargetFinder Finder(Request);
  WalkImage(Image, Finder);
  const std::string Wanted = Request.Volume ? "named " + Request.Volume->ToString() : "holding the DXE core";
  if (Finder.Targets == 0) {
    std::string Seen;
    for (const std::string &Label : Finder.Seen) Seen += (Seen.empty() ? "" : ", ") + Label;
    throw FwError("no volume " + Wanted + " in the image (volumes: " + Seen + ")");
  }
  if (Finder.Targets > 1) {
    throw FwError(std::to_string(Finder.Targets) + " volumes " + Wanted + "; name the target with --volume");
  }

  Bytes Result = Image.ToBytes();
  Inserter Edit(Request, Report);
  bool Done = false;
  for (size_t Offset : FindTopVolumes(Image)) {
    const size_t Length = static_cast<size_t>(ByteSpan(Result).U64(Offset + kFvLength));
    Bytes Volume(Result.begin() + Offset, Result.begin() + Offset + Length);
    if (Edit.EditVolume(Volume, "volume at " + Hex(Offset), 0)) {
      std::copy(Volume.begin(), Volume.end(), Result.begin() + Offset);
      Done = true;
      break;
    }
  }
  if (!Done) {
    throw FwError("the volume " + Wanted + " lies inside a section this tool cannot rewrite");
  }

  InsertedCheck Check(Request, Report);
  WalkImage(ByteSpan(Result), Check);
  if (Check.Found != Request.Files.size()) {
    throw FwError("internal error: the rewritten image does not read back with every inserted file; nothing written");
  }
  return Result;
}

}  // namespace fwvol
