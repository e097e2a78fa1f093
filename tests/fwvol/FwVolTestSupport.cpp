// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FwVolTestSupport.h"

#include <lzma.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace fwtest {

// Builds small firmware images in memory and runs command-line tools on them through the shell.
// Images are composed from the inside out: a fake PE image is wrapped in a section, the section in
// a file, the files in a volume, and each layer writes the size and any checksum of what it
// encloses. A compressed section can carry a whole volume, which is how one volume nests inside
// another. Commands are passed as shell text, so paths need quoting first, and their exit status
// and combined output are returned together. The scratch directory gives each test its own place
// for files.
CommandResult RunCommand(const std::string &CommandLine) {
  CommandResult Result;
  FILE *Pipe = popen((CommandLine + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) return Result;
  std::array<char, 4096> Chunk;
  size_t Count;
  while ((Count = fread(Chunk.data(), 1, Chunk.size(), Pipe)) > 0) Result.Output.append(Chunk.data(), Count);
  // The pipe is read to its end first, so a child with much output cannot block on a full pipe
  // while pclose waits for it.
  const int Status = pclose(Pipe);
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

// A single quote closes the quoted text, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string Quote(const std::string &Word) {
  std::string Quoted = "'";
  for (char C : Word) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

// Only the tool's path is quoted; Arguments reaches the shell as it stands, so callers quote their
// own paths.
std::string Tool(const std::string &Arguments) { return Quote(FWVOL_TOOL) + " " + Arguments; }

std::string UefiExtract() {
  const std::string Path = UEFIEXTRACT;
  return !Path.empty() && fs::exists(Path) ? Path : "";
}

// A file that cannot be opened gives the same empty result as an empty file.
Bytes ReadAll(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path &Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

void ScratchDir::SetUp() {
  const auto *Info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string Name = "fwvol-test-" + std::to_string(getpid()) + "-" + Info->test_suite_name() + "-" + Info->name();
  // Names of parameterized tests contain slashes, which would otherwise turn the name into nested
  // directories.
  for (char &C : Name) {
    if (C == '/') C = '_';
  }
  Dir = fs::temp_directory_path() / Name;
  fs::remove_all(Dir);
  fs::create_directories(Dir);
}

void ScratchDir::TearDown() { fs::remove_all(Dir); }

// The first three GUID fields are stored little-endian, the rest in text order:
// 8C8CE578-8A3D-4F1C-9935-... starts 78 E5 8C 8C 3D 8A 1C 4F 99 35. Text must be the plain
// 36-character form without braces.
std::array<uint8_t, 16> GuidBytes(const std::string &Text) {
  auto Hex = [&Text](size_t Pos) { return static_cast<uint8_t>(std::stoul(Text.substr(Pos, 2), nullptr, 16)); };
  // Registry text positions of the stored bytes.
  constexpr size_t kPos[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  std::array<uint8_t, 16> Raw{};
  for (size_t Index = 0; Index < 16; ++Index) Raw[Index] = Hex(kPos[Index]);
  return Raw;
}

uint8_t Sum8(const uint8_t *Data, size_t Size) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Size; ++Index) Sum = static_cast<uint8_t>(Sum + Data[Index]);
  return Sum;
}

// Headers only, 0x148 bytes with no section table, followed by payload. The same seed gives the
// same bytes on each run.
Bytes FakeDriverImage(size_t PayloadSize, uint32_t Seed, uint16_t Subsystem) {
  Bytes Image(0x40 + 4 + 20 + 0xF0, 0);
  Image[0] = 'M';
  Image[1] = 'Z';
  // File offset of the PE signature, written just below.
  Image[0x3C] = 0x40;
  Image[0x40] = 'P';
  Image[0x41] = 'E';
  Image[0x44] = 0x64;  // machine 0x8664
  Image[0x45] = 0x86;
  Image[0x44 + 16] = 0xF0;  // SizeOfOptionalHeader
  const size_t Optional = 0x44 + 20;
  Image[Optional] = 0x0B;  // PE32+ magic 0x20B
  Image[Optional + 1] = 0x02;
  Image[Optional + 68] = static_cast<uint8_t>(Subsystem);
  std::mt19937 Random(Seed);
  for (size_t Index = 0; Index < PayloadSize; ++Index) Image.push_back(static_cast<uint8_t>(Random()));
  return Image;
}

// The 24-bit size counts the 4-byte header too, so an 8-byte body is stored as 12. No padding is
// added; whoever appends another section must keep it 4-byte aligned.
Bytes Section(uint8_t Type, const Bytes &Body) {
  Bytes Out(4);
  const size_t Size = Body.size() + 4;
  Out[0] = static_cast<uint8_t>(Size);
  Out[1] = static_cast<uint8_t>(Size >> 8);
  Out[2] = static_cast<uint8_t>(Size >> 16);
  Out[3] = Type;
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

Bytes FfsFile(const std::string &Guid, uint8_t Type, const Bytes &Data, uint8_t Attributes) {
  Bytes File(24, 0);
  const auto Name = GuidBytes(Guid);
  std::copy(Name.begin(), Name.end(), File.begin());
  const size_t Size = 24 + Data.size();
  File[18] = Type;
  File[19] = Attributes;
  File[20] = static_cast<uint8_t>(Size);
  File[21] = static_cast<uint8_t>(Size >> 8);
  File[22] = static_cast<uint8_t>(Size >> 16);
  // Makes the header bytes add up to 0 modulo 256: a sum of 0x34 stores 0xCC. Type, attributes and
  // size must be set before this, and bytes 17 and 23 only after it.
  File[16] = static_cast<uint8_t>(0x100 - Sum8(File.data(), 24));  // checksums and State still zero here
  File[17] = 0xAA;
  // State bits are inverted under erase polarity 1, so 0xF8 has the lowest three bits set.
  File[23] = 0xF8;
  File.insert(File.end(), Data.begin(), Data.end());
  return File;
}

// Length must hold the header, the pad file and all files with their padding, and be a multiple of
// the 0x1000 block size.
Bytes Volume(size_t Length, const std::string &Name, const std::vector<Bytes> &Files, int AlignmentLog2) {
  // Free space and alignment gaps keep the erased value 0xFF.
  Bytes Fv(Length, 0xFF);
  std::fill(Fv.begin(), Fv.begin() + 16, 0);
  const auto Ffs2 = GuidBytes("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
  std::copy(Ffs2.begin(), Ffs2.end(), Fv.begin() + 16);
  for (int Index = 0; Index < 8; ++Index) Fv[32 + Index] = static_cast<uint8_t>(static_cast<uint64_t>(Length) >> (8 * Index));
  const char Signature[4] = {'_', 'F', 'V', 'H'};
  std::copy(Signature, Signature + 4, Fv.begin() + 40);
  // Erase polarity 1 among them; bits 16..20 hold log2 of the alignment.
  const uint32_t Attributes = 0x0000FEFFu | (static_cast<uint32_t>(AlignmentLog2) << 16);
  for (int Index = 0; Index < 4; ++Index) Fv[44 + Index] = static_cast<uint8_t>(Attributes >> (8 * Index));
  Fv[48] = 0x48;  // header length
  Fv[49] = 0;
  Fv[50] = Fv[51] = 0;  // checksum, below
  Fv[52] = 0x60;  // extended header: inside the pad file at 0x48
  Fv[53] = 0;
  Fv[54] = 0;
  Fv[55] = 2;
  const uint32_t Blocks = static_cast<uint32_t>(Length / 0x1000);
  for (int Index = 0; Index < 4; ++Index) Fv[56 + Index] = static_cast<uint8_t>(Blocks >> (8 * Index));
  Fv[60] = 0x00;
  Fv[61] = 0x10;
  Fv[62] = Fv[63] = 0;
  // An all-zero entry ends the block map.
  std::fill(Fv.begin() + 64, Fv.begin() + 72, 0);
  // The 16-bit words of the header must add up to zero, so this runs after every other header
  // field is set and while the checksum field is still zero.
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset < 0x48; Offset += 2) Sum = static_cast<uint16_t>(Sum + (Fv[Offset] | (Fv[Offset + 1] << 8)));
  const uint16_t Checksum = static_cast<uint16_t>(0x10000 - Sum);
  Fv[50] = static_cast<uint8_t>(Checksum);
  Fv[51] = static_cast<uint8_t>(Checksum >> 8);

  Bytes Ext(20, 0);
  const auto NameBytes = GuidBytes(Name);
  std::copy(NameBytes.begin(), NameBytes.end(), Ext.begin());
  Ext[16] = 20;
  Bytes Pad = FfsFile("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", 0xF0, Ext);
  size_t Offset = 0x48;
  std::copy(Pad.begin(), Pad.end(), Fv.begin() + Offset);
  // Files start on 8-byte boundaries: the 44-byte pad file ends at 0x74, so the first file goes to
  // 0x78.
  Offset = (Offset + Pad.size() + 7) & ~size_t{7};
  for (const Bytes &File : Files) {
    std::copy(File.begin(), File.end(), Fv.begin() + Offset);
    Offset = (Offset + File.size() + 7) & ~size_t{7};
  }
  return Fv;
}

// Returns no bytes if the encoder cannot be set up.
Bytes LzmaSection(const Bytes &Body) {
  lzma_options_lzma Options;
  lzma_lzma_preset(&Options, 6);
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&Stream, &Options) != LZMA_OK) return {};
  Bytes Packed(Body.size() + 4096);
  Stream.next_in = Body.data();
  Stream.avail_in = Body.size();
  Stream.next_out = Packed.data();
  Stream.avail_out = Packed.size();
  while (lzma_code(&Stream, LZMA_FINISH) == LZMA_OK) {
  }
  Packed.resize(Packed.size() - Stream.avail_out);
  lzma_end(&Stream);
  // The encoder leaves the uncompressed size marked unknown in its 13-byte header; the real size
  // goes in after the 5 property bytes.
  for (int Index = 0; Index < 8; ++Index) Packed[5 + Index] = static_cast<uint8_t>(static_cast<uint64_t>(Body.size()) >> (8 * Index));

  Bytes Header(20, 0);
  const auto Lzma = GuidBytes("EE4E5898-3914-4259-9D6E-DC7BD79403CF");
  std::copy(Lzma.begin(), Lzma.end(), Header.begin());
  // 4 bytes of section header plus the 20 built here.
  Header[16] = 24;  // data offset, from the section start
  Header[18] = 0x01;  // processing required
  Header.insert(Header.end(), Packed.begin(), Packed.end());
  return Section(0x02, Header);
}

Bytes SmallCompressedImage(size_t DxeSize, size_t OuterSize, int DxeAlignmentLog2) {
  const Bytes Core = FfsFile("D6A2CB7F-6A18-4E2F-B43B-9920A733700A", 0x05,
                             Section(0x10, FakeDriverImage(0x400, 7)));
  const Bytes Dxe = Volume(DxeSize, kSmallDxeVolume, {Core}, DxeAlignmentLog2);
  // A raw pad section first, as OVMF has, so the volume image is not at the
  // stream's start.
  Bytes Stream = Section(0x19, Bytes(8, 0));
  const Bytes Image = Section(0x17, Dxe);
  // The raw section is 12 bytes long, so this one is already 4-byte aligned and the inner volume
  // begins at offset 16 of the stream.
  Stream.insert(Stream.end(), Image.begin(), Image.end());
  const Bytes Outer = FfsFile("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792", 0x0B, LzmaSection(Stream));
  return Volume(OuterSize, "48DB5E17-707C-472D-91CD-1613E7EF51B0", {Outer});
}

}  // namespace fwtest
