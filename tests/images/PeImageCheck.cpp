// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PeImageCheck.h"

#include <sstream>

namespace peimage {
namespace {

// Little-endian reads with bounds checks over a vector it only refers to, so the vector must
// outlive it. A failed read returns false and leaves the output untouched, which is why callers
// initialise their variables.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t> &Bytes) : mBytes(Bytes) {}
  // Subtracting after the first comparison avoids the overflow Offset + Length could have. In 64
  // bytes, offset 60 with length 4 passes and length 5 does not.
  bool Has(size_t Offset, size_t Length) const { return Offset <= mBytes.size() && Length <= mBytes.size() - Offset; }
  bool U16(size_t Offset, uint16_t *Value) const {
    if (!Has(Offset, 2)) return false;
    *Value = uint16_t(mBytes[Offset] | (mBytes[Offset + 1] << 8));
    return true;
  }
  bool U32(size_t Offset, uint32_t *Value) const {
    if (!Has(Offset, 4)) return false;
    *Value = uint32_t(mBytes[Offset]) | (uint32_t(mBytes[Offset + 1]) << 8) | (uint32_t(mBytes[Offset + 2]) << 16) |
             (uint32_t(mBytes[Offset + 3]) << 24);
    return true;
  }

 private:
  const std::vector<uint8_t> &mBytes;
};

struct Section {
  std::string Name;
  uint32_t VirtualSize, VirtualAddress, RawSize, RawOffset, Characteristics;
  uint32_t Extent() const { return VirtualSize > RawSize ? VirtualSize : RawSize; }
};

std::string Hex(uint64_t Value) {
  std::ostringstream Out;
  Out << "0x" << std::hex << std::uppercase << Value;
  return Out.str();
}

// File offset of Length bytes at Rva, when they lie in one section's file data.
bool RvaToOffset(const std::vector<Section> &Sections, uint32_t Rva, uint32_t Length, size_t *Offset) {
  for (const Section &S : Sections) {
    // The sums are 64-bit so that an Rva near 4 GiB cannot wrap. RawSize is the limit because a
    // zero-filled tail has no bytes in the file. A section at 0x1000 with raw offset 0x400 maps
    // Rva 0x1010 to 0x410.
    if (Rva >= S.VirtualAddress && uint64_t(Rva) + Length <= uint64_t(S.VirtualAddress) + S.RawSize) {
      *Offset = size_t(S.RawOffset) + (Rva - S.VirtualAddress);
      return true;
    }
  }
  return false;
}

void CheckRelocations(const Reader &R, const std::vector<Section> &Sections, uint32_t Rva, uint32_t Size,
                      uint32_t SizeOfImage, std::vector<std::string> *Faults) {
  if (Rva == 0 || Size == 0) {
    Faults->push_back("base relocation directory missing or empty");
    return;
  }
  size_t Start = 0;
  // Has is needed as well: a section whose data runs past the file is reported but stays in the
  // list.
  if (!RvaToOffset(Sections, Rva, Size, &Start) || !R.Has(Start, Size)) {
    Faults->push_back("base relocation directory outside the file data of any section");
    return;
  }
  unsigned Fixups = 0;
  for (size_t Block = 0; Block < Size;) {
    uint32_t Page = 0, BlockSize = 0;
    // A BlockSize of 0 would keep the loop on the same block for good. A malformed block ends the
    // walk, since the next one is found through its size.
    if (Size - Block < 8 || !R.U32(Start + Block, &Page) || !R.U32(Start + Block + 4, &BlockSize) || BlockSize < 8 ||
        BlockSize > Size - Block) {
      Faults->push_back("base relocation block at " + Hex(Block) + " is malformed");
      return;
    }
    for (size_t Entry = 8; Entry + 2 <= BlockSize; Entry += 2) {
      uint16_t Value = 0;
      R.U16(Start + Block + Entry, &Value);
      // The top 4 bits are the type, the low 12 the offset in the page: 0xA123 on page 0x2000 is
      // type 10 at 0x2123.
      unsigned Type = Value >> 12;
      uint32_t Target = Page + (Value & 0xFFF);
      if (Type == 0) continue;  // padding
      if (Type != 10) {
        Faults->push_back("relocation type " + std::to_string(Type) + " at " + Hex(Target) + " (only DIR64 expected)");
      } else if (uint64_t(Target) + 8 > SizeOfImage) {
        Faults->push_back("relocation target " + Hex(Target) + " outside the image");
      }
      // Entries reported above count too, so the message below means that nothing but padding was
      // found.
      Fixups++;
    }
    Block += BlockSize;
  }
  if (Fixups == 0) {
    Faults->push_back("base relocation directory holds no fixup");
  }
}

}  // namespace

// The signature takes 4 bytes and the COFF header 20, hence 24: Lfanew 0x80 with an optional
// header of 0xF0 bytes gives 0x98 and 0x188. On false, SectionCount may already have been written.
bool FindHeaders(const std::vector<uint8_t> &Image, HeaderOffsets *Offsets) {
  Reader R(Image);
  uint16_t Mz = 0, OptionalSize = 0;
  uint32_t Lfanew = 0, Signature = 0;
  if (!R.U16(0, &Mz) || Mz != 0x5A4D || !R.U32(0x3C, &Lfanew) || !R.U32(Lfanew, &Signature) ||
      Signature != 0x00004550 || !R.U16(size_t(Lfanew) + 6, &Offsets->SectionCount) ||
      !R.U16(size_t(Lfanew) + 20, &OptionalSize)) {
    return false;
  }
  Offsets->Coff = Lfanew;
  Offsets->Optional = size_t(Lfanew) + 24;
  Offsets->Sections = Offsets->Optional + OptionalSize;
  return true;
}

std::vector<std::string> CheckDriverImage(const std::vector<uint8_t> &Image) {
  std::vector<std::string> Faults;
  HeaderOffsets H;
  if (!FindHeaders(Image, &H)) {
    Faults.push_back("not a PE image (DOS or PE signature missing or out of the file)");
    return Faults;
  }
  Reader R(Image);
  uint16_t Machine = 0, Magic = 0, Subsystem = 0, OptionalSize = 0;
  uint32_t Entry = 0, SizeOfImage = 0, DirectoryCount = 0;
  R.U16(H.Coff + 4, &Machine);
  R.U16(H.Coff + 20, &OptionalSize);
  if (!R.U16(H.Optional, &Magic) || Magic != kMagicPe32Plus) {
    Faults.push_back("optional header magic " + Hex(Magic) + " is not PE32+ (0x20B)");
    return Faults;
  }
  if (OptionalSize < kOptDirectories + 8 * 16 || !R.Has(H.Optional, OptionalSize)) {
    Faults.push_back("optional header too short or out of the file");
    return Faults;
  }
  R.U32(H.Optional + kOptEntryPoint, &Entry);
  R.U32(H.Optional + 56, &SizeOfImage);
  R.U16(H.Optional + kOptSubsystem, &Subsystem);
  R.U32(H.Optional + 108, &DirectoryCount);
  if (Machine != kMachineX64) {
    Faults.push_back("machine " + Hex(Machine) + " is not x86-64 (0x8664)");
  }
  if (Subsystem != kSubsystemBootServiceDriver) {
    Faults.push_back("subsystem " + std::to_string(Subsystem) + " is not EFI boot service driver (11)");
  }
  // The loader places the image wherever it has pages, from the base
  // relocations: a preferred base of 0 claims no address. A DEBUG DXE core
  // tries a non-zero base first and logs a failed page conversion for it.
  uint32_t BaseLow = 0, BaseHigh = 0;
  R.U32(H.Optional + kOptImageBase, &BaseLow);
  R.U32(H.Optional + kOptImageBase + 4, &BaseHigh);
  if (BaseLow != 0 || BaseHigh != 0) {
    Faults.push_back("image base " + Hex((uint64_t(BaseHigh) << 32) | BaseLow) + " is not 0");
  }
  if (DirectoryCount < 16) {
    Faults.push_back("only " + std::to_string(DirectoryCount) + " data directories");
  }

  std::vector<Section> Sections;
  for (uint16_t Index = 0; Index < H.SectionCount; Index++) {
    size_t At = H.Sections + size_t(Index) * 40;
    Section S{};
    if (!R.Has(At, 40)) {
      Faults.push_back("section table runs past the end of the file");
      return Faults;
    }
    S.Name.assign(reinterpret_cast<const char *>(&Image[At]), 8);
    S.Name = S.Name.c_str();
    R.U32(At + 8, &S.VirtualSize);
    R.U32(At + 12, &S.VirtualAddress);
    R.U32(At + 16, &S.RawSize);
    R.U32(At + 20, &S.RawOffset);
    R.U32(At + 36, &S.Characteristics);
    if (!R.Has(S.RawOffset, S.RawSize)) {
      Faults.push_back("section " + S.Name + " data runs past the end of the file");
    }
    Sections.push_back(S);
  }

  bool EntryInCode = false;
  for (const Section &S : Sections) {
    if ((S.Characteristics & kSectionExecute) != 0 && Entry >= S.VirtualAddress &&
        uint64_t(Entry) < uint64_t(S.VirtualAddress) + S.Extent()) {
      EntryInCode = true;
    }
  }
  if (Entry == 0 || !EntryInCode) {
    Faults.push_back("entry point " + Hex(Entry) + " is zero or outside every executable section");
  }

  auto Directory = [&](unsigned Index, uint32_t *Rva, uint32_t *Size) {
    R.U32(H.Optional + kOptDirectories + 8 * Index, Rva);
    R.U32(H.Optional + kOptDirectories + 8 * Index + 4, Size);
  };
  uint32_t Rva = 0, Size = 0;
  Directory(kDirImport, &Rva, &Size);
  if (Rva != 0 || Size != 0) {
    Faults.push_back("import directory is not empty (" + Hex(Rva) + ", " + Hex(Size) + ")");
  }
  Directory(kDirIat, &Rva, &Size);
  if (Rva != 0 || Size != 0) {
    Faults.push_back("import address table is not empty");
  }
  Directory(kDirBaseReloc, &Rva, &Size);
  CheckRelocations(R, Sections, Rva, Size, SizeOfImage, &Faults);
  return Faults;
}

}  // namespace peimage
