// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the tool refuses, run as a person runs it: a clear message on stderr,
// a non-zero exit, and no output file at all (nor a temporary one left over).
#include <functional>

#include "FwVolTestSupport.h"

namespace fwtest {
namespace {

// Offsets in SmallCompressedImage(): the outer file after the pad file that
// holds the extended header, its LZMA section, the stream after the 13-byte
// LZMA header's start.
constexpr size_t kOuterFile = 0x78;
// Skips the 24-byte file header and the 24 bytes before the section's data, giving 0xA8.
constexpr size_t kLzmaData = kOuterFile + 24 + 24;

// Recomputes the header checksum after a test has changed a header field, so that the tool gets
// past that check and reaches the one being tested. Bytes 17 and 23 do not count towards the sum,
// so they are zeroed for it and put back afterwards.
void FixFileHeaderChecksum(Bytes &Image, size_t File) {
  Image[File + 16] = 0;
  const uint8_t Saved17 = Image[File + 17], Saved23 = Image[File + 23];
  Image[File + 17] = Image[File + 23] = 0;
  Image[File + 16] = static_cast<uint8_t>(0x100 - Sum8(&Image[File], 24));
  Image[File + 17] = Saved17;
  Image[File + 23] = Saved23;
}

// One refused insert. Image and Files are functions, so the bytes are built when the test runs,
// not while the table is initialized. A null Files stands for one small valid driver, used where
// the fault lies in the image or the options.
struct InsertRefusal {
  const char *Name;
  std::function<Bytes()> Image;
  std::function<std::vector<Bytes>()> Files;
  const char *Options;
  const char *Message;  // part of the refusal
  int Exit = 2;         // 2: the input cannot be read; 1: a readable input the operation refuses
};

// googletest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const InsertRefusal &Case, std::ostream *Out) { *Out << Case.Name; }

class InsertRefused : public ScratchDir, public ::testing::WithParamInterface<InsertRefusal> {};

// A DXE driver file of about Payload bytes made by the tool itself.
Bytes WrappedDriver(const fs::path &Dir, size_t Payload, const char *Name, const char *Extra = "") {
  const fs::path Image = Dir / (std::string(Name) + ".efi");
  const fs::path File = Dir / (std::string(Name) + ".ffs");
  WriteAll(Image, FakeDriverImage(Payload, 3));
  const CommandResult Wrap =
      RunCommand(Tool("wrap " + Quote(Image) + " --name " + Name + " " + Extra + " -o " + Quote(File)));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(Wrap.ExitCode, 0) << Wrap.Output;
  Bytes Data = ReadAll(File);
  // Both files are removed so that the directory holds only what the test itself writes.
  fs::remove(Image);
  fs::remove(File);
  return Data;
}

// Writes the image and the files, runs the insert, then checks the exit code, the message and the
// directory. The message check matters as much as the exit code: it shows that the tool stopped
// for the intended reason and not at some earlier check.
TEST_P(InsertRefused, WithAClearMessageAndNoOutput) {
  const InsertRefusal &Case = GetParam();
  WriteAll(Dir / "in.fd", Case.Image());
  std::string Arguments = "insert " + Quote(Dir / "in.fd");
  const std::vector<Bytes> Files = Case.Files ? Case.Files() : std::vector<Bytes>{WrappedDriver(Dir, 0x800, "Small")};
  for (size_t Index = 0; Index < Files.size(); ++Index) {
    const fs::path Path = Dir / ("file" + std::to_string(Index) + ".ffs");
    WriteAll(Path, Files[Index]);
    Arguments += " " + Quote(Path);
  }
  const CommandResult Result = RunCommand(Tool(Arguments + " " + Case.Options + " -o " + Quote(Dir / "out.fd")));
  EXPECT_EQ(Result.ExitCode, Case.Exit) << Result.Output;
  EXPECT_NE(Result.Output.find("fwvol: error: "), std::string::npos) << Result.Output;
  EXPECT_NE(Result.Output.find(Case.Message), std::string::npos) << Result.Output;
  EXPECT_FALSE(fs::exists(Dir / "out.fd"));
  // The directory is searched by name part, since the rest of a temporary file's name is not known
  // here.
  for (const auto &Entry : fs::directory_iterator(Dir)) {
    EXPECT_EQ(Entry.path().filename().string().find(".tmp-"), std::string::npos) << Entry.path();
  }
}

// Applies one change to an otherwise valid image, so that the change alone explains the refusal.
Bytes Corrupted(const std::function<void(Bytes &)> &Change) {
  Bytes Image = SmallCompressedImage();
  Change(Image);
  return Image;
}

// Each case breaks one thing. TruncatedVolume keeps 0x8000 bytes of a volume whose header says
// 0x10000, and TooSmallForAVolumeHeader keeps 0x40 where the header needs 0x48.
// VolumeHeaderChecksum flips a bit of the attributes at 0x2C, and FileHeaderChecksum turns type
// 0x0B into 0x09, both without updating the checksum. CompressedSizeHostile sets byte 6 of the
// 64-bit size, which makes it claim 0x7F shifted left by 48 bits.
const InsertRefusal kInsertRefusals[] = {
    {"TruncatedVolume", [] { Bytes I = SmallCompressedImage(); I.resize(0x8000); return I; }, nullptr, "",
     "truncated or corrupted volume"},
    {"NoVolumeAtAll", [] { return Bytes(0x1000, 0); }, nullptr, "", "no firmware volume found"},
    {"TooSmallForAVolumeHeader", [] { Bytes I = SmallCompressedImage(); I.resize(0x40); return I; }, nullptr, "",
     "no firmware volume found"},
    {"VolumeHeaderChecksum", [] { return Corrupted([](Bytes &I) { I[0x2C] ^= 0x01; }); }, nullptr, "",
     "volume header checksum is wrong"},
    {"FileHeaderChecksum", [] { return Corrupted([](Bytes &I) { I[kOuterFile + 18] ^= 0x02; }); }, nullptr, "",
     "file header checksum is wrong"},
    {"FileSizeBeyondVolume",
     [] {
       return Corrupted([](Bytes &I) {
         // This is the top byte of the 24-bit size, so the file claims at least 0x7F0000 bytes in
         // a 0x10000-byte volume.
         I[kOuterFile + 22] = 0x7F;
         // Without this the tool would report the checksum and never get to the size.
         FixFileHeaderChecksum(I, kOuterFile);
       });
     },
     nullptr, "", "does not fit the"},
    {"SectionSizeBeyondFile", [] { return Corrupted([](Bytes &I) { I[kOuterFile + 24 + 2] = 0x40; }); }, nullptr, "",
     "claims"},
    {"CompressedStreamCorrupt",
     [] {
       return Corrupted([](Bytes &I) {
         // The LZMA header takes 13 bytes, so the damage starts 7 bytes into the coded data and
         // leaves the header readable.
         for (size_t Offset = kLzmaData + 20; Offset < kLzmaData + 60; ++Offset) I[Offset] ^= 0x5A;
       });
     },
     nullptr, "", "LZMA data"},
    {"CompressedSizeHostile", [] { return Corrupted([](Bytes &I) { I[kLzmaData + 5 + 6] = 0x7F; }); }, nullptr, "",
     "this tool accepts"},
    {"InputIsAnImageNotAnFfsFile", [] { return SmallCompressedImage(); },
     [] { return std::vector<Bytes>{FakeDriverImage(0, 0)}; }, "", "input FFS file"},
    {"UnknownTargetVolume", [] { return SmallCompressedImage(); }, nullptr,
     "--volume 01234567-89AB-CDEF-0123-456789ABCDEF", "no volume named 01234567-89AB-CDEF-0123-456789ABCDEF", 1},
};

// The case name becomes the end of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Image, InsertRefused, ::testing::ValuesIn(kInsertRefusals),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Refusals that depend on the files rather than the image.
class FileRefusal : public ScratchDir {
 protected:
  // Runs an insert that must fail with exit code 1, as the image is readable and only the files
  // are at fault. It also checks that out.fd is absent, so a test that starts with an existing
  // output cannot use it.
  CommandResult InsertInto(const Bytes &Image, const std::vector<Bytes> &Files) {
    WriteAll(Dir / "in.fd", Image);
    std::string Arguments = "insert " + Quote(Dir / "in.fd");
    for (size_t Index = 0; Index < Files.size(); ++Index) {
      const fs::path Path = Dir / ("file" + std::to_string(Index) + ".ffs");
      WriteAll(Path, Files[Index]);
      Arguments += " " + Quote(Path);
    }
    CommandResult Result = RunCommand(Tool(Arguments + " -o " + Quote(Dir / "out.fd")));
    EXPECT_EQ(Result.ExitCode, 1) << Result.Output;
    EXPECT_FALSE(fs::exists(Dir / "out.fd"));
    return Result;
  }
};

TEST_F(FileRefusal, FilesThatDoNotFitTheDxeVolume) {
  // 0x9000 bytes of incompressible image into a 0x8000-byte DXE volume.
  const CommandResult Result = InsertInto(SmallCompressedImage(), {WrappedDriver(Dir, 0x9000, "Big")});
  // The outer volume is 0x10000 bytes; naming the DXE volume shows that the nested one set the
  // limit.
  EXPECT_NE(Result.Output.find("the files do not fit: volume " + std::string(kSmallDxeVolume)), std::string::npos)
      << Result.Output;
}

TEST_F(FileRefusal, RecompressedFileThatDoesNotFitTheOuterVolume) {
  // Fits the 0x8000-byte DXE volume, but the random image cannot compress into
  // the 0x2000-byte outer volume.
  const CommandResult Result =
      InsertInto(SmallCompressedImage(0x8000, 0x2000), {WrappedDriver(Dir, 0x3000, "Incompressible")});
  // The message must name the outer volume here, which tells this failure from one in the DXE
  // volume.
  EXPECT_NE(Result.Output.find("does not fit volume 48DB5E17-707C-472D-91CD-1613E7EF51B0"), std::string::npos)
      << Result.Output;
}

TEST_F(FileRefusal, TwoFilesOfOneGuid) {
  const Bytes File = WrappedDriver(Dir, 0x100, "Twice");
  // Here the two inputs clash with each other; the second half of the test has a single input that
  // clashes with the image.
  EXPECT_NE(InsertInto(SmallCompressedImage(), {File, File}).Output.find("share the GUID"), std::string::npos);
  // A GUID the target already holds (the DXE core's).
  const Bytes Clash = WrappedDriver(Dir, 0x100, "Clash", "--guid D6A2CB7F-6A18-4E2F-B43B-9920A733700A");
  EXPECT_NE(InsertInto(SmallCompressedImage(), {Clash}).Output.find("already holds a file D6A2CB7F"),
            std::string::npos);
}

TEST_F(FileRefusal, FailedInsertKeepsAnExistingOutputIntact) {
  const Bytes Previous(1000, 0x5C);
  WriteAll(Dir / "out.fd", Previous);
  // An all-zero image holds no volume, so the insert fails while out.fd already exists.
  WriteAll(Dir / "in.fd", Bytes(0x1000, 0));
  WriteAll(Dir / "a.ffs", WrappedDriver(Dir, 0x100, "Kept"));
  const CommandResult Result =
      RunCommand(Tool("insert " + Quote(Dir / "in.fd") + " " + Quote(Dir / "a.ffs") + " -o " + Quote(Dir / "out.fd")));
  EXPECT_EQ(Result.ExitCode, 2);  // no volume in the input
  EXPECT_EQ(ReadAll(Dir / "out.fd"), Previous);
}

// One refused wrap. Unlike the insert cases, Image holds the bytes themselves, built during static
// initialization before any test runs.
struct WrapRefusal {
  const char *Name;
  Bytes Image;
  const char *Options;
  const char *Message;
};

void PrintTo(const WrapRefusal &Case, std::ostream *Out) { *Out << Case.Name; }

class WrapRefused : public ScratchDir, public ::testing::WithParamInterface<WrapRefusal> {};

TEST_P(WrapRefused, WithAClearMessageAndNoOutput) {
  WriteAll(Dir / "in.efi", GetParam().Image);
  const CommandResult Result =
      RunCommand(Tool("wrap " + Quote(Dir / "in.efi") + " " + GetParam().Options + " -o " + Quote(Dir / "out.ffs")));
  // Any non-zero code will do here; the message tells the cases apart.
  EXPECT_NE(Result.ExitCode, 0);
  EXPECT_NE(Result.Output.find(GetParam().Message), std::string::npos) << Result.Output;
  EXPECT_FALSE(fs::exists(Dir / "out.ffs"));
}

const WrapRefusal kWrapRefusals[] = {
    {"NotAPeImage", Bytes(512, 0x90), "", "not a PE image"},
    {"Application", FakeDriverImage(64, 1, 10), "", "subsystem 10 is not an EFI boot-service"},
    {"BadGuid", FakeDriverImage(64, 1), "--depex 607F766C-7455-42BE-930B", "is not a GUID in registry form"},
    {"AfterAndProtocols", FakeDriverImage(64, 1),
     "--depex 607F766C-7455-42BE-930B-E4D76DB2720F --after 607F766C-7455-42BE-930B-E4D76DB2720F",
     "either protocols, or one AFTER"},
    {"TrueAndProtocols", FakeDriverImage(64, 1), "--depex-true --depex 607F766C-7455-42BE-930B-E4D76DB2720F",
     "or TRUE, not several"},
    {"AlignmentNoHeaderCanSay", FakeDriverImage(64, 1), "--align 24", "cannot be expressed"},
};

INSTANTIATE_TEST_SUITE_P(Image, WrapRefused, ::testing::ValuesIn(kWrapRefusals),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace fwtest
