// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FileExtractor.h"

#include <vector>

#include "ImageWalker.h"
#include "PiFirmwareFileSystem.h"

namespace fwvol {
namespace {

class Finder : public WalkVisitor {
 public:
  explicit Finder(const ExtractRequest &Request) : mRequest(Request) {}
  void OnFile(const VolumeInfo &Volume, const FileInfo &File, ByteSpan Bytes_, const std::string &UiName,
              int) override {
    if (File.Deleted) return;
    // A GUID takes precedence: when one is given, the UI name is not compared.
    const bool Hit = mRequest.FileGuid ? File.Name == *mRequest.FileGuid : UiName == mRequest.Name;
    if (!Hit) return;
    // The bytes are copied, so a match does not depend on how long the walker keeps the memory
    // behind the span.
    Matches.push_back({Volume.Label(), File, Bytes_.ToBytes()});
  }
  struct Match {
    std::string Volume;
    FileInfo File;
    Bytes Whole;
  };
  std::vector<Match> Matches;

 private:
  const ExtractRequest &mRequest;
};

}  // namespace

Bytes ExtractFile(ByteSpan Image, const ExtractRequest &Request) {
  Finder Find(Request);
  WalkImage(Image, Find);
  const std::string Wanted = Request.FileGuid ? "file " + Request.FileGuid->ToString() : "file \"" + Request.Name + "\"";
  if (Find.Matches.empty()) throw FwError("no " + Wanted + " in the image");
  if (Find.Matches.size() > 1) {
    std::string Where;
    for (const auto &Match : Find.Matches) Where += " " + Match.File.Name.ToString() + " in " + Match.Volume;
    throw FwError(std::to_string(Find.Matches.size()) + " files match " + Wanted + ":" + Where);
  }
  const Finder::Match &Match = Find.Matches.front();
  // Returning before the section lookup lets a file without a PE32 section be extracted whole.
  if (Request.WholeFile) return Match.Whole;
  const ByteSpan Whole(Match.Whole);
  const ByteSpan Data = Whole.Sub(Match.File.HeaderSize, Match.File.Size - Match.File.HeaderSize, "file data");
  std::optional<Bytes> Image_ = FindSectionBody(Data, pi::EFI_SECTION_PE32);
  if (!Image_) throw FwError(Wanted + " has no PE32 section");
  return *Image_;
}

}  // namespace fwvol
