// SPDX-License-Identifier: BSD-2-Clause-Patent
// Load and atomic store of the TPM state file.
#include "Emulator/TpmStateFile.h"

#include <cstring>

#include "ToolFiles.h"

namespace emu::tpm {

namespace {

constexpr char kMagic[8] = {'C', 'V', 'T', 'P', 'M', 'N', 'V', '1'};
constexpr size_t kPrefix = sizeof(kMagic) + 4;
constexpr size_t kSectionHeader = 8;  // tag, length
// libtpms keeps at most 128 KiB of NV memory; its permanent blob, the
// running TPM's volatile blob and the CMOS bank fit in a small part of this.
constexpr size_t kMaxStateFileBytes = 4u << 20;

[[noreturn]] void Fail(const std::string &What, const std::string &Path) {
  throw StateFileError("TPM state file " + Path + ": " + What);
}

uint32_t Le32(const std::vector<uint8_t> &B, size_t At) {
  return B[At] | (uint32_t(B[At + 1]) << 8) | (uint32_t(B[At + 2]) << 16) | (uint32_t(B[At + 3]) << 24);
}

void PutLe32(std::vector<uint8_t> &B, uint32_t V) {
  for (int I = 0; I < 4; I++) B.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

}  // namespace

bool LoadStateFile(const std::string &Path, StateFileContents *Contents) {
  std::vector<uint8_t> File;
  try {
    File = toolfiles::ReadRegularFile(Path, kMaxStateFileBytes, "TPM state file");
  } catch (const toolfiles::FileError &Error) {
    if (Error.Problem() == toolfiles::FileError::Kind::Missing) return false;
    Fail(Error.Reason(), Path);
  }
  if (File.size() < kPrefix || std::memcmp(File.data(), kMagic, sizeof(kMagic)) != 0) {
    Fail("not a TPM state file", Path);
  }
  const uint32_t Length = Le32(File, 8);
  if (Length == 0 || File.size() - kPrefix < Length) Fail("truncated", Path);
  Contents->NvImage.assign(File.begin() + kPrefix, File.begin() + kPrefix + Length);
  Contents->Sections.clear();
  size_t At = kPrefix + Length;
  while (At < File.size()) {
    if (File.size() - At < kSectionHeader) Fail("truncated section header at byte " + std::to_string(At), Path);
    std::string Tag(File.begin() + At, File.begin() + At + 4);
    const uint32_t Size = Le32(File, At + 4);
    At += kSectionHeader;
    if (File.size() - At < Size) Fail("section " + Tag + " truncated", Path);
    Contents->Sections[Tag].assign(File.begin() + At, File.begin() + At + Size);
    At += Size;
  }
  return true;
}

bool LoadStateFile(const std::string &Path, std::vector<uint8_t> *Image) {
  StateFileContents Contents;
  if (!LoadStateFile(Path, &Contents)) return false;
  *Image = std::move(Contents.NvImage);
  return true;
}

void StoreStateFile(const std::string &Path, const StateFileContents &Contents) {
  std::vector<uint8_t> File(kMagic, kMagic + sizeof(kMagic));
  PutLe32(File, static_cast<uint32_t>(Contents.NvImage.size()));
  File.insert(File.end(), Contents.NvImage.begin(), Contents.NvImage.end());
  for (const auto &[Tag, Data] : Contents.Sections) {
    if (Tag.size() != 4) Fail("section tag \"" + Tag + "\" is not 4 characters", Path);
    File.insert(File.end(), Tag.begin(), Tag.end());
    PutLe32(File, static_cast<uint32_t>(Data.size()));
    File.insert(File.end(), Data.begin(), Data.end());
  }

  // TPM state is the owner's alone; the temporary beside the file is made
  // by mkstemp, so no link planted at its name can redirect the write.
  try {
    toolfiles::ReplaceFileWhole(Path, File, toolfiles::kPrivateMode, "TPM state file");
  } catch (const toolfiles::FileError &Error) {
    Fail(Error.Reason(), Path);
  }
}

}  // namespace emu::tpm
