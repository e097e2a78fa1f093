// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where inserted files land, how much fits, and that no input can make the
// parser or the inserter misbehave.
#include <random>

#include "FfsFileBuilder.h"
#include "FwVolTestSupport.h"
#include "ImageWalker.h"
#include "PiFirmwareFileSystem.h"
#include "VolumeInserter.h"

namespace fwtest {
namespace {

using fwvol::BuildDepex;
using fwvol::ByteSpan;
using fwvol::DriverFileSpec;
using fwvol::Guid;
using fwvol::FwError;

// Every file of every volume the walker sees, with its volume.
struct Seen : fwvol::WalkVisitor {
  struct Entry {
    std::string Volume;
    fwvol::FileInfo File;
  };
  std::vector<Entry> Files;
  void OnFile(const fwvol::VolumeInfo &Volume, const fwvol::FileInfo &File, ByteSpan, const std::string &,
              int) override {
    Files.push_back({Volume.Label(), File});
  }
};

Seen Walk(const Bytes &Image) {
  Seen Result;
  fwvol::WalkImage(ByteSpan(Image.data(), Image.size()), Result);
  return Result;
}

Bytes Driver(const char *Name, size_t Payload, size_t Alignment = 1) {
  fwvol::DriverFileSpec Spec;
  Spec.Name = Name;
  Spec.Image = FakeDriverImage(Payload, 11);
  Spec.Alignment = Alignment;
  return fwvol::BuildDriverFile(Spec);
}

Bytes Insert(const Bytes &Image, std::vector<Bytes> Files, fwvol::InsertReport *Report = nullptr) {
  fwvol::InsertRequest Request;
  Request.Files = std::move(Files);
  fwvol::InsertReport Local;
  return fwvol::InsertFiles(ByteSpan(Image.data(), Image.size()), Request, Report != nullptr ? *Report : Local);
}

class AlignedInsertion : public ScratchDir {};

TEST_F(AlignedInsertion, PadFileBringsTheDataToItsBoundaryAndUefiExtractAgrees) {
  fwvol::InsertReport Report;
  const Bytes Image = Insert(SmallCompressedImage(0x10000, 0x20000, 12),
                             {Driver("Unaligned", 0x123), Driver("Aligned", 0x200, 4096)}, &Report);
  EXPECT_TRUE(Report.Compressed);
  EXPECT_EQ(Report.PadFiles, 1u);

  const Seen All = Walk(Image);
  size_t Aligned = 0, Pads = 0;
  for (const auto &Entry : All.Files) {
    if (Entry.Volume != kSmallDxeVolume) continue;
    if (Entry.File.Type == fwvol::pi::EFI_FV_FILETYPE_FFS_PAD) ++Pads;
    if (Entry.File.Name == fwvol::Guid::FromName("Aligned")) Aligned = Entry.File.Offset + Entry.File.HeaderSize;
  }
  EXPECT_EQ(Pads, 2u);  // the extended header's and the alignment pad
  ASSERT_NE(Aligned, 0u);
  EXPECT_EQ(Aligned % 4096, 0u);

  if (UefiExtract().empty()) return;
  WriteAll(Dir / "aligned.fd", Image);
  const CommandResult Parsed = RunCommand(Quote(UefiExtract()) + " " + Quote(Dir / "aligned.fd") + " report");
  // A bare test image has no reset vector; nothing else may be reported.
  EXPECT_EQ(Parsed.Output, "parse: not a single Volume Top File is found, the image may be corrupted\n");
}

TEST_F(AlignedInsertion, RefusedWhenTheVolumeItselfIsLessAligned) {
  try {
    Insert(SmallCompressedImage(0x10000, 0x20000, 4), {Driver("Aligned", 0x200, 4096)});
    ADD_FAILURE() << "a 4 KiB-aligned file went into a 16-byte-aligned volume";
  } catch (const FwError &Error) {
    EXPECT_NE(std::string(Error.what()).find("4096-byte data alignment, but volume " + std::string(kSmallDxeVolume) +
                                             " is only 16-byte aligned"),
              std::string::npos)
        << Error.what();
  }
}

// A driver that needs only boot services: TRUE, END, as EDK II writes a
// [Depex] TRUE; the other forms for contrast.
TEST(DependencyExpression, EachFormIsItsOpcodes) {
  DriverFileSpec Spec;
  Spec.DependsOnNothing = true;
  EXPECT_EQ(BuildDepex(Spec), (Bytes{0x06, 0x08}));
  Spec.DependsOnNothing = false;
  EXPECT_TRUE(BuildDepex(Spec).empty()) << "no section: the core waits for every architectural protocol";
  Spec.Protocols = {Guid::Parse("607F766C-7455-42BE-930B-E4D76DB2720F"), Guid::Parse("DBC9FD21-FAD8-45B0-9E78-27158867CC93")};
  const Bytes Depex = BuildDepex(Spec);
  ASSERT_EQ(Depex.size(), 1 + 16 + 1 + 16 + 1 + 1u);
  EXPECT_EQ(Depex[0], 0x02);
  EXPECT_EQ(Depex[17], 0x02);
  EXPECT_EQ(Depex[34], 0x03);
  EXPECT_EQ(Depex[35], 0x08);
}

TEST(VolumeSpace, AFileThatFillsTheFreeSpaceExactlyFitsAndOneByteMoreDoesNot) {
  const Bytes Core = FfsFile("D6A2CB7F-6A18-4E2F-B43B-9920A733700A", 0x05, Section(0x19, Bytes(100, 1)));
  const Bytes Image = Volume(0x4000, kSmallDxeVolume, {Core});  // uncompressed: the DXE volume is on top
  // Pad file 0x48..0x74, core from 0x78: free space starts at the next 8-byte boundary.
  const size_t FreeStart = (0x78 + Core.size() + 7) & ~size_t{7};
  const size_t Free = 0x4000 - FreeStart;

  fwvol::InsertReport Report;
  const Bytes Full = Insert(Image, {FfsFile("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", 0x01, Bytes(Free - 24, 0))},
                            &Report);
  EXPECT_FALSE(Report.Compressed);
  EXPECT_EQ(Report.FreeBefore, Free);
  EXPECT_EQ(Report.FreeAfter, 0u);
  EXPECT_EQ(Walk(Full).Files.size(), 3u);

  EXPECT_THROW(Insert(Image, {FfsFile("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", 0x01, Bytes(Free - 23, 0))}),
               FwError);
}

TEST(VolumeSpace, InsertionLeavesEveryEarlierByteOfTheVolumeAlone) {
  const Bytes Core = FfsFile("D6A2CB7F-6A18-4E2F-B43B-9920A733700A", 0x05, Section(0x19, Bytes(300, 7)));
  const Bytes Image = Volume(0x8000, kSmallDxeVolume, {Core});
  fwvol::InsertReport Report;
  const Bytes Driver1 = Driver("One", 0x400);
  const Bytes After = Insert(Image, {Driver1}, &Report);
  ASSERT_EQ(After.size(), Image.size());
  ASSERT_EQ(Report.Files.size(), 1u);
  const size_t At = Report.Files[0].Offset;
  EXPECT_TRUE(std::equal(Image.begin(), Image.begin() + static_cast<std::ptrdiff_t>(At), After.begin()));
  EXPECT_TRUE(std::equal(Driver1.begin(), Driver1.end(), After.begin() + static_cast<std::ptrdiff_t>(At)));
  EXPECT_TRUE(std::all_of(After.begin() + static_cast<std::ptrdiff_t>(At + Driver1.size()), After.end(),
                          [](uint8_t Byte) { return Byte == 0xFF; }));
}

// Corrupted images: each is refused with FwError or read, and never crashes
// or reads outside its buffer (the sanitizer build checks the latter). One
// image is compressed, so flips hit the outer headers and the LZMA stream; the
// other is a bare DXE volume, so flips hit file and section headers.
struct Mutations {
  size_t Read = 0, Refused = 0;
};

Mutations Mutate(const Bytes &Clean, size_t UsedBytes, int Rounds, uint32_t Seed) {
  std::mt19937 Random(Seed);
  Mutations Result;
  for (int Round = 0; Round < Rounds; ++Round) {
    Bytes Image = Clean;
    const int Flips = 1 + static_cast<int>(Random() % 4);
    for (int Flip = 0; Flip < Flips; ++Flip) {
      Image[Random() % UsedBytes] ^= static_cast<uint8_t>(1u << (Random() % 8));
    }
    if (Round % 7 == 0) Image.resize(Random() % Image.size());
    try {
      Walk(Image);
      ++Result.Read;
      if (Round % 10 == 0) Insert(Image, {Driver("Another", 0x40)});
    } catch (const FwError &) {
      ++Result.Refused;
    }
  }
  return Result;
}

TEST(CorruptedInput, EveryMutationIsReadOrRefusedWithoutCrashing) {
  const Bytes Compressed = Insert(SmallCompressedImage(), {Driver("Mutated", 0x300)});
  const Mutations Outer = Mutate(Compressed, 0x200, 600, 20240601);
  EXPECT_GT(Outer.Refused, 0u);

  const Bytes Core = FfsFile("D6A2CB7F-6A18-4E2F-B43B-9920A733700A", 0x05, Section(0x19, Bytes(64, 1)));
  fwvol::InsertReport Report;
  const Bytes Bare = Insert(Volume(0x4000, kSmallDxeVolume, {Core}), {Driver("First", 0x80), Driver("Second", 0x80)},
                            &Report);
  const Mutations Inner = Mutate(Bare, 0x4000 - Report.FreeAfter, 3000, 7);
  EXPECT_GT(Inner.Refused, 0u);
  EXPECT_GT(Inner.Read, 0u);  // flips in image bytes are no corruption the parser can see
}

}  // namespace
}  // namespace fwtest
