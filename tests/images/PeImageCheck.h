// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a UEFI boot-service driver image must be for real firmware to load it:
// PE32+ for x86-64, subsystem 11, image base 0, an entry point in executable
// code, base relocations the loader can apply, and nothing imported.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace peimage {

// Offsets of the fields the checks read, for tests that damage an image.
struct HeaderOffsets {
  size_t Coff = 0;      // "PE\0\0" signature
  size_t Optional = 0;  // optional header
  size_t Sections = 0;  // first section header
  uint16_t SectionCount = 0;
};

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kSubsystemBootServiceDriver = 11;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr size_t kOptEntryPoint = 16;
constexpr size_t kOptImageBase = 24;
constexpr size_t kOptSubsystem = 68;
constexpr size_t kOptDirectories = 112;
constexpr unsigned kDirImport = 1;
constexpr unsigned kDirBaseReloc = 5;
constexpr unsigned kDirIat = 12;

// Locates the headers; false when the file is too short or not a PE file.
bool FindHeaders(const std::vector<uint8_t> &Image, HeaderOffsets *Offsets);

// Every fault found, one line each; empty for a sound driver image. Never
// reads outside Image, whatever it holds.
std::vector<std::string> CheckDriverImage(const std::vector<uint8_t> &Image);

}  // namespace peimage
