// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fixtures for the packaging tool's tests: a scratch directory, running the
// tool and UEFIExtract as a person would, and small firmware images written
// here byte by byte (independently of the tool's own builder).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fwtest {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr const char *kOvmfCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
constexpr const char *kOvmfDxeVolume = "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1";

struct CommandResult {
  int ExitCode = -1;
  std::string Output;  // stdout and stderr together
};

// Runs a shell command line and captures what it prints.
CommandResult RunCommand(const std::string &CommandLine);
// Quotes one shell word.
std::string Quote(const std::string &Word);
// The tool's path, and the command line to run it with Arguments.
std::string Tool(const std::string &Arguments);
// UEFIExtract from uefitool-cli, or "" when it is not installed.
std::string UefiExtract();

Bytes ReadAll(const fs::path &Path);
void WriteAll(const fs::path &Path, const Bytes &Data);

// A fresh directory per test, removed afterwards.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fs::path Dir;
};

// A GUID in stored byte order from registry text.
std::array<uint8_t, 16> GuidBytes(const std::string &Text);

// A PE32+ header of an EFI boot-service driver followed by PayloadSize bytes of
// pseudo-random data (seeded), enough for the tool's image checks and for
// byte-exact comparisons.
Bytes FakeDriverImage(size_t PayloadSize, uint32_t Seed, uint16_t Subsystem = 11);

// An FFS file (24-byte header) of Type holding Data, checksums per the PI
// rules, State 0xF8.
Bytes FfsFile(const std::string &Guid, uint8_t Type, const Bytes &Data, uint8_t Attributes = 0);
// A section with the 4-byte header.
Bytes Section(uint8_t Type, const Bytes &Body);
// A firmware volume of Length bytes (FFSv2, erase polarity 1) named Name
// (extended header inside a pad file, as build tools place it) holding Files,
// aligned to 2^AlignmentLog2 bytes (OVMF's volumes say 16).
Bytes Volume(size_t Length, const std::string &Name, const std::vector<Bytes> &Files, int AlignmentLog2 = 4);
// An LZMA GUID-defined section around Body (compressed with liblzma here).
Bytes LzmaSection(const Bytes &Body);

// A small flash image shaped like OVMF's: an outer volume whose only file
// holds an LZMA section with a volume-image section of a DXE volume named
// kSmallDxeVolume (DxeSize bytes, one DXE core file inside).
constexpr const char *kSmallDxeVolume = "3F1E0C2B-6A5D-4E8F-9B7A-1C2D3E4F5A6B";
Bytes SmallCompressedImage(size_t DxeSize = 0x8000, size_t OuterSize = 0x10000, int DxeAlignmentLog2 = 4);

// 8-bit sum.
uint8_t Sum8(const uint8_t *Data, size_t Size);

}  // namespace fwtest
