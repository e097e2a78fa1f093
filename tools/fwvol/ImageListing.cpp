// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ImageListing.h"

#include <string>

#include "ImageWalker.h"
#include "PiFirmwareFileSystem.h"

namespace fwvol {
namespace {

class Lister : public WalkVisitor {
 public:
  Lister(bool AllSections, std::ostream &Out) : mAllSections(AllSections), mOut(Out) {}

  void OnVolume(const VolumeInfo &Volume, size_t Offset, int Depth) override {
    Indent(Depth) << "volume " << Volume.Label() << " " << (Volume.Ffs3 ? "FFSv3" : "FFSv2") << " offset "
                  << Hex(Offset) << " size " << Hex(Volume.Length) << " files " << Volume.Files.size() << " free "
                  << Hex(Volume.FreeSize()) << " at " << Hex(Volume.FreeOffset) << "\n";
  }

  void OnFile(const VolumeInfo &, const FileInfo &File, ByteSpan, const std::string &UiName, int Depth) override {
    Indent(Depth) << "file " << File.Name.ToString() << " " << pi::FileTypeName(File.Type) << " offset "
                  << Hex(File.Offset) << " size " << Hex(File.Size);
    if (File.Deleted) mOut << " deleted";
    if (!UiName.empty()) mOut << " \"" << UiName << "\"";
    mOut << "\n";
  }

  void OnSection(const SectionInfo &Section, ByteSpan, const std::string &Note, int Depth) override {
    if (!mAllSections && Note.empty() && Section.Type != pi::EFI_SECTION_FIRMWARE_VOLUME_IMAGE) return;
    Indent(Depth) << "section " << pi::SectionTypeName(Section.Type) << " offset " << Hex(Section.Offset) << " size "
                  << Hex(Section.Size);
    if (!Note.empty()) mOut << " (" << Note << ")";
    mOut << "\n";
  }

 private:
  std::ostream &Indent(int Depth) { return mOut << std::string(static_cast<size_t>(Depth) * 2, ' '); }
  bool mAllSections;
  std::ostream &mOut;
};

}  // namespace

void ListImage(ByteSpan Image, bool AllSections, std::ostream &Out) {
  Lister List(AllSections, Out);
  WalkImage(Image, List);
}

}  // namespace fwvol
