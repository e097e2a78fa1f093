// SPDX-License-Identifier: BSD-2-Clause-Patent
// Disk images in a scenario: an existing image file, or a GPT that sgdisk
// makes from a partition list. The partition list is checked field by field
// here, so that nothing of it can reach sgdisk as anything but a partition.
#include <cctype>
#include <set>

#include "ScenarioPaths.h"
#include "ScenarioReader.h"
#include "ScenarioValues.h"

namespace emuboot {
namespace {

constexpr uint64_t kMaxImageMiB = 64 * 1024;

PartitionSpec ReadPartition(const JsonCursor &Cursor) {
  Cursor.Object({"number", "start_lba", "size_mib", "type", "name", "guid"});
  PartitionSpec P;
  P.Number = static_cast<uint32_t>(Cursor.Field("number").Unsigned(128, 1));
  // A GPT with 512-byte blocks keeps the protective MBR in block 0, the header in block 1 and 128
  // entries of 128 bytes in the next 32, so block 34 is the first one free for a partition.
  if (auto V = Cursor.Optional("start_lba")) P.StartLba = V->Unsigned(UINT32_MAX, 34);
  if (auto V = Cursor.Optional("size_mib")) P.SizeMiB = V->Unsigned(kMaxImageMiB, 1);
  JsonCursor Type = Cursor.Field("type");
  P.TypeCode = Type.String(4);
  // String(4) only caps the length, so a shorter text such as "EF" or an empty one is caught here.
  bool HexCode = P.TypeCode.size() == 4;
  for (char C : P.TypeCode) HexCode = HexCode && std::isxdigit(static_cast<unsigned char>(C));
  if (!HexCode) Type.Fail("expected a 4-hex-digit partition type code (EF00, 8300, FD00...), got " + Type.Describe());
  for (char &C : P.TypeCode) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  if (auto V = Cursor.Optional("name")) {
    P.Name = V->String(36);
    for (char C : P.Name) {
      if (!std::isalnum(static_cast<unsigned char>(C)) && C != ' ' && C != '-' && C != '_' && C != '.') {
        V->Fail("expected a partition name of letters, digits, blanks, '-', '_' and '.', got " + V->Describe());
      }
    }
  }
  if (auto V = Cursor.Optional("guid")) P.Guid = ReadGuidText(*V);
  return P;
}

}  // namespace

ImageSpec ReadImage(const JsonCursor &Cursor) {
  Cursor.Object({"file", "gpt", "block_size"});
  ImageSpec Out;
  Out.Where = Where(Cursor);
  // Equal answers mean both keys or neither, and either case is refused.
  if (Cursor.Has("file") == Cursor.Has("gpt")) Cursor.Fail("expected exactly one of \"file\" and \"gpt\"");
  if (auto V = Cursor.Optional("block_size")) {
    Out.BlockSize = static_cast<uint32_t>(V->Unsigned(65536, 512));
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1000 & 999 is
    // 992.
    if ((Out.BlockSize & (Out.BlockSize - 1)) != 0) V->Fail("expected a power of two, got " + V->Describe());
  }
  if (auto File = Cursor.Optional("file")) {
    Out.From = ImageSpec::Source::File;
    Out.File = ResolveScenarioPath(*File, /*MustExist=*/true);
    // The generated-image fields keep their initial values for an existing file.
    return Out;
  }
  JsonCursor Gpt = Cursor.Field("gpt");
  Gpt.Object({"size_mib", "disk_guid", "partitions"});
  // Failing on the block_size cursor makes the error name that key instead of the whole image.
  if (Out.BlockSize != 512) Cursor.Field("block_size").Fail("a generated GPT uses 512-byte blocks");
  Out.From = ImageSpec::Source::Generated;
  Out.SizeMiB = Gpt.Field("size_mib").Unsigned(kMaxImageMiB, 1);
  if (auto V = Gpt.Optional("disk_guid")) Out.DiskGuid = ReadGuidText(*V);
  std::set<uint32_t> Numbers;
  if (auto Parts = Gpt.Optional("partitions")) {
    for (const JsonCursor &Part : Parts->Elements(128)) {
      PartitionSpec P = ReadPartition(Part);
      // insert reports false for a number already in the set, so the second partition with it is
      // the one blamed. Numbers run from 1 to 128, matching the cap of 128 elements.
      if (!Numbers.insert(P.Number).second) Part.Field("number").Fail("partition number given twice");
      Out.Partitions.push_back(P);
    }
  }
  return Out;
}

}  // namespace emuboot
