// SPDX-License-Identifier: BSD-2-Clause-Patent
// The packaging tool on Debian's OVMF image, read back by an independent
// parser (UEFIExtract from uefitool-cli) and by liblzma.
#include <lzma.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "FwVolTestSupport.h"

namespace fwtest {
namespace {

constexpr const char *kTcg2Protocol = "607F766C-7455-42BE-930B-E4D76DB2720F";
constexpr const char *kPcdProtocol = "11B34006-D85B-4D0A-A290-D5A571310EF7";
constexpr const char *kSecondGuid = "2B5C7E41-93D0-4F6A-8E1B-5A7C9D3E0F12";
// Where Debian's OVMF keeps the LZMA stream: outer file at 0x78, its
// GUID-defined section at 0x90, data offset 24.
constexpr size_t kLzmaDataOffset = 0x90 + 24;

std::string Slurp(const fs::path &Path) {
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

Bytes Decompress(const Bytes &Image, size_t Offset) {
  lzma_stream Stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_decoder(&Stream, UINT64_MAX), LZMA_OK);
  Bytes Out(64 * 1024 * 1024);
  Stream.next_in = Image.data() + Offset;
  Stream.avail_in = Image.size() - Offset;
  Stream.next_out = Out.data();
  Stream.avail_out = Out.size();
  lzma_ret Result;
  while ((Result = lzma_code(&Stream, LZMA_FINISH)) == LZMA_OK) {
  }
  EXPECT_EQ(Result, LZMA_STREAM_END);
  Out.resize(Out.size() - Stream.avail_out);
  lzma_end(&Stream);
  return Out;
}

uint64_t Le64(const Bytes &Data, size_t Offset) {
  uint64_t Value = 0;
  for (int Index = 7; Index >= 0; --Index) Value = (Value << 8) | Data[Offset + static_cast<size_t>(Index)];
  return Value;
}

class OvmfImage : public ScratchDir {
 protected:
  void SetUp() override {
    if (!fs::exists(kOvmfCode)) GTEST_SKIP() << kOvmfCode << " missing (package ovmf)";
    if (UefiExtract().empty()) GTEST_SKIP() << "UEFIExtract missing (package uefitool-cli)";
    ScratchDir::SetUp();
  }

  // UEFIExtract's dump of one section type (hex, or FF for the whole file)
  // of file Guid in Image, in the given mode ("body", "info").
  std::string Dump(const fs::path &Image, const std::string &Guid, const char *Type, const char *Mode) {
    const fs::path Out = Dir / ("dump-" + Guid + "-" + Type + "-" + Mode);
    const CommandResult Result = RunCommand(Quote(UefiExtract()) + " " + Quote(Image) + " " + Guid + " -o " + Quote(Out) +
                                     " -m " + Mode + " -t " + Type);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Output;
    return Out.string();
  }
};

TEST_F(OvmfImage, InsertedDriversReadBackByteForByteThroughAnIndependentParser) {
  const Bytes First = FakeDriverImage(60000, 1);
  const Bytes Second = FakeDriverImage(30000, 2);
  WriteAll(Dir / "First.efi", First);
  WriteAll(Dir / "Second.efi", Second);

  const CommandResult WrapFirst = RunCommand(Tool("wrap " + Quote(Dir / "First.efi") + " --name FirstDriver --depex " +
                                           kTcg2Protocol + " --depex " + kPcdProtocol + " -o " +
                                           Quote(Dir / "First.ffs")));
  ASSERT_EQ(WrapFirst.ExitCode, 0) << WrapFirst.Output;
  std::smatch Match;
  ASSERT_TRUE(std::regex_search(WrapFirst.Output, Match, std::regex("file ([0-9A-F-]{36})"))) << WrapFirst.Output;
  const std::string FirstGuid = Match[1];
  const CommandResult WrapSecond = RunCommand(Tool("wrap " + Quote(Dir / "Second.efi") + " --name SecondDriver --guid " +
                                            kSecondGuid + " --after " + FirstGuid + " -o " +
                                            Quote(Dir / "Second.ffs")));
  ASSERT_EQ(WrapSecond.ExitCode, 0) << WrapSecond.Output;

  const fs::path Out = Dir / "OVMF_CODE.fd";
  const CommandResult Insert = RunCommand(Tool("insert " + Quote(kOvmfCode) + " " + Quote(Dir / "First.ffs") + " " +
                                        Quote(Dir / "Second.ffs") + " -o " + Quote(Out)));
  ASSERT_EQ(Insert.ExitCode, 0) << Insert.Output;
  EXPECT_NE(Insert.Output.find(std::string("volume ") + kOvmfDxeVolume), std::string::npos) << Insert.Output;
  EXPECT_EQ(fs::file_size(Out), fs::file_size(kOvmfCode));

  // UEFIExtract parses the whole image without a single complaint and lists
  // both drivers, by name, inside the DXE volume.
  const CommandResult Report = RunCommand(Quote(UefiExtract()) + " " + Quote(Out) + " report");
  EXPECT_EQ(Report.ExitCode, 0);
  EXPECT_EQ(Report.Output, "") << "UEFIExtract found faults";
  const std::string Listing = Slurp(Out.string() + ".report.txt");
  const size_t DxeVolume = Listing.find(kOvmfDxeVolume);
  ASSERT_NE(DxeVolume, std::string::npos);
  const size_t FirstLine = Listing.find(FirstGuid + " | FirstDriver");
  const size_t SecondLine = Listing.find(std::string(kSecondGuid) + " | SecondDriver");
  ASSERT_NE(FirstLine, std::string::npos) << Listing;
  ASSERT_NE(SecondLine, std::string::npos);
  EXPECT_LT(DxeVolume, FirstLine);
  EXPECT_LT(FirstLine, SecondLine);
  EXPECT_NE(Listing.rfind("DXE driver", FirstLine), std::string::npos);

  // The PE32 section bodies are the driver images, byte for byte.
  EXPECT_EQ(ReadAll(fs::path(Dump(Out, FirstGuid, "10", "body")) / "body.bin"), First);
  EXPECT_EQ(ReadAll(fs::path(Dump(Out, kSecondGuid, "10", "body")) / "body.bin"), Second);

  // Header fields and dependency expressions as UEFIExtract decodes them.
  const fs::path FirstInfo = Dump(Out, FirstGuid, "FF", "info");
  const std::string FirstFile = Slurp(FirstInfo / "info.txt");
  EXPECT_NE(FirstFile.find("Type: 07h"), std::string::npos) << FirstFile;
  EXPECT_NE(FirstFile.find("State: F8h"), std::string::npos);
  EXPECT_TRUE(std::regex_search(FirstFile, std::regex("Header checksum: [0-9A-F]+h, valid")));
  EXPECT_NE(FirstFile.find("Data checksum: AAh, valid"), std::string::npos);
  std::string FirstSections;
  for (const auto &Entry : fs::directory_iterator(FirstInfo)) FirstSections += Slurp(Entry.path());
  EXPECT_NE(FirstSections.find(std::string("PUSH ") + kTcg2Protocol + "\nPUSH " + kPcdProtocol + "\nAND\nEND"),
            std::string::npos)
      << FirstSections;
  EXPECT_NE(FirstSections.find("Text: FirstDriver"), std::string::npos);
  EXPECT_EQ(ReadAll(fs::path(Dump(Out, kSecondGuid, "13", "body")) / "body.bin"),
            [&] {
              Bytes Depex{0x01};
              const auto Guid = GuidBytes(FirstGuid);
              Depex.insert(Depex.end(), Guid.begin(), Guid.end());
              Depex.push_back(0x08);
              return Depex;
            }());

  // The tool's own reader gives the same bytes back.
  const CommandResult Extract = RunCommand(Tool("extract " + Quote(Out) + " --name SecondDriver -o " +
                                         Quote(Dir / "back.efi")));
  ASSERT_EQ(Extract.ExitCode, 0) << Extract.Output;
  EXPECT_EQ(ReadAll(Dir / "back.efi"), Second);

  // The LZMA header carries the firmware build's properties and the true
  // size, and the decompressed volumes are the original ones with the two
  // files added to the DXE volume's free space: nothing else moved.
  const Bytes Original = ReadAll(kOvmfCode);
  const Bytes Rewritten = ReadAll(Out);
  EXPECT_EQ(Rewritten[kLzmaDataOffset], 0x5D);
  EXPECT_EQ(Le64(Rewritten, kLzmaDataOffset + 1) & 0xFFFFFFFF, 16u * 1024 * 1024);
  const Bytes Before = Decompress(Original, kLzmaDataOffset);
  const Bytes After = Decompress(Rewritten, kLzmaDataOffset);
  EXPECT_EQ(Le64(Rewritten, kLzmaDataOffset + 5), After.size());
  ASSERT_EQ(Before.size(), After.size());
  std::smatch Place;
  ASSERT_TRUE(std::regex_search(Insert.Output, Place, std::regex("at (0x[0-9A-F]+) of volume")));
  const size_t DxeStart = 0xE0090;  // the DXE volume's place in the decompressed stream
  const size_t Appended = DxeStart + std::stoul(Place[1], nullptr, 16);
  EXPECT_TRUE(std::equal(Before.begin(), Before.begin() + static_cast<std::ptrdiff_t>(Appended), After.begin()));
  EXPECT_NE(std::search(After.begin(), After.end(), First.begin(), First.end()), After.end());
  // Outside the compressed file, the flash image is unchanged.
  const size_t SecVolume = 0x348000;
  EXPECT_TRUE(std::equal(Original.begin() + SecVolume, Original.end(), Rewritten.begin() + SecVolume));
}

TEST_F(OvmfImage, ListingShowsTheNestedVolumesAndTheSameDriversAsUefiExtract) {
  const CommandResult List = RunCommand(Tool("list " + Quote(kOvmfCode)));
  ASSERT_EQ(List.ExitCode, 0) << List.Output;
  EXPECT_NE(List.Output.find("volume 48DB5E17-707C-472D-91CD-1613E7EF51B0 FFSv2 offset 0x0 size 0x348000"),
            std::string::npos);
  EXPECT_NE(List.Output.find("decompressed 0xCE0090"), std::string::npos);
  EXPECT_NE(List.Output.find(std::string("volume ") + kOvmfDxeVolume + " FFSv2 offset 0xE0090 size 0xC00000"),
            std::string::npos);
  EXPECT_NE(List.Output.find("volume 763BED0D-DE9F-48F5-81F1-3E90E1B1A015"), std::string::npos);

  // Every named file UEFIExtract finds, the tool finds with the same name.
  const fs::path Copy = Dir / "OVMF_CODE_4M.fd";
  fs::copy_file(kOvmfCode, Copy);
  ASSERT_EQ(RunCommand(Quote(UefiExtract()) + " " + Quote(Copy) + " report").ExitCode, 0);
  std::set<std::string> Theirs, Ours;
  std::istringstream Report(Slurp(Copy.string() + ".report.txt"));
  const std::regex TheirFile(R"(^ File .*\| -+ ([0-9A-F-]{36}) \| (\S+)\s*$)");
  for (std::string Line; std::getline(Report, Line);) {
    std::smatch Hit;
    if (std::regex_match(Line, Hit, TheirFile)) Theirs.insert(std::string(Hit[1]) + " " + std::string(Hit[2]));
  }
  std::istringstream Listing(List.Output);
  const std::regex OurFile(R"re(^\s*file ([0-9A-F-]{36}) .* "(\S+)"$)re");
  for (std::string Line; std::getline(Listing, Line);) {
    std::smatch Hit;
    if (std::regex_match(Line, Hit, OurFile)) Ours.insert(std::string(Hit[1]) + " " + std::string(Hit[2]));
  }
  EXPECT_GT(Theirs.size(), 100u);
  EXPECT_EQ(Ours, Theirs);
  // The DXE volume's free space as UEFIExtract measures it.
  const std::string Theirs_ = Slurp(Copy.string() + ".report.txt");
  std::smatch Free;
  ASSERT_TRUE(std::regex_search(Theirs_.cbegin() + static_cast<std::ptrdiff_t>(Theirs_.find(kOvmfDxeVolume)),
                                Theirs_.cend(), Free, std::regex(R"(Free space\s*\|\s*\|\s*N/A\s*\| ([0-9A-F]{8}))")));
  std::smatch OurFree;
  ASSERT_TRUE(std::regex_search(List.Output, OurFree,
                                std::regex(std::string(kOvmfDxeVolume) + " FFSv2 .* free 0x([0-9A-F]+) at")));
  EXPECT_EQ(std::stoul(Free[1], nullptr, 16), std::stoul(OurFree[1], nullptr, 16));
}

}  // namespace
}  // namespace fwtest
