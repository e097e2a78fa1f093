// SPDX-License-Identifier: BSD-2-Clause-Patent
// Both firmware images must load in real firmware: the PE checks on the
// built files, and proof that each check catches the fault it is for.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "PeImageCheck.h"

namespace {

using peimage::CheckDriverImage;
using peimage::HeaderOffsets;

// A file that cannot be opened gives an empty vector and no error. The tests have to notice that
// themselves, by asserting that the image is not empty or that FindHeaders succeeds.
std::vector<uint8_t> ReadImage(const std::string &Name) {
  std::ifstream In(std::string(FIRMWARE_DIR) + "/" + Name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

std::string Joined(const std::vector<std::string> &Faults) {
  std::string Text;
  for (const auto &F : Faults) Text += F + "\n";
  return Text;
}

// Neither this nor Put32 checks bounds, so At has to lie inside the image. The damages take it
// from offsets found in the sound image or use a fixed header position.
void Put16(std::vector<uint8_t> &Image, size_t At, uint16_t Value) {
  Image[At] = uint8_t(Value);
  Image[At + 1] = uint8_t(Value >> 8);
}
void Put32(std::vector<uint8_t> &Image, size_t At, uint32_t Value) {
  for (int I = 0; I < 4; I++) Image[At + I] = uint8_t(Value >> (8 * I));
}
// The top byte is widened before the shift, because as an int a value from 0x80 up would overflow
// when shifted by 24.
uint32_t Get32(const std::vector<uint8_t> &Image, size_t At) {
  return Image[At] | (Image[At + 1] << 8) | (Image[At + 2] << 16) | (uint32_t(Image[At + 3]) << 24);
}

// Both driver images, each test checks each.
const char *const mImageNames[] = {"Corvane.efi", "Dravik.efi"};

// Every test reads the built images; a build without them skips.
class PeImage : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so no test looks for files under an empty
  // directory name.
  void SetUp() override {
    if (std::string(FIRMWARE_DIR).empty()) GTEST_SKIP() << "built without the firmware images";
  }
};
using PeImageCheck = PeImage;

TEST_F(PeImage, AreLoadableBootServiceDrivers) {
  for (const char *Name : mImageNames) {
    std::vector<uint8_t> Image = ReadImage(Name);
    ASSERT_FALSE(Image.empty()) << Name << " missing in " << FIRMWARE_DIR;
    std::vector<std::string> Faults = CheckDriverImage(Image);
    EXPECT_TRUE(Faults.empty()) << Name << ":\n" << Joined(Faults);
  }
}

// One way to spoil an image. Apply changes a copy, using the offsets of the sound image, and Fault
// only has to occur somewhere in the joined report, so further fault lines do no harm.
struct Damage {
  const char *Name;
  std::function<void(std::vector<uint8_t> &, const HeaderOffsets &)> Apply;
  const char *Fault;  // a word of the expected fault line
};

// The first section that does not execute (data), for a misplaced entry point.
uint32_t DataSectionRva(const std::vector<uint8_t> &Image, const HeaderOffsets &H) {
  for (unsigned I = 0; I < H.SectionCount; I++) {
    size_t At = H.Sections + I * 40;
    if ((Get32(Image, At + 36) & peimage::kSectionExecute) == 0) return Get32(Image, At + 12);
  }
  // With no such section the case turns into the zero entry one, which expects the same words.
  return 0;
}

const Damage mDamages[] = {
    {"PE32 magic", [](std::vector<uint8_t> &I, const HeaderOffsets &H) { Put16(I, H.Optional, 0x10B); }, "PE32+"},
    {"i386 machine", [](std::vector<uint8_t> &I, const HeaderOffsets &H) { Put16(I, H.Coff + 4, 0x14C); }, "machine"},
    {"application subsystem", [](std::vector<uint8_t> &I, const HeaderOffsets &H) { Put16(I, H.Optional + peimage::kOptSubsystem, 10); }, "subsystem"},
    {"Windows image base", [](std::vector<uint8_t> &I, const HeaderOffsets &H) { Put32(I, H.Optional + peimage::kOptImageBase + 4, 1); },
     "image base"},
    {"zero entry", [](std::vector<uint8_t> &I, const HeaderOffsets &H) { Put32(I, H.Optional + peimage::kOptEntryPoint, 0); }, "entry point"},
    {"entry in data", [](std::vector<uint8_t> &I, const HeaderOffsets &H) { Put32(I, H.Optional + peimage::kOptEntryPoint, DataSectionRva(I, H)); },
     "entry point"},
    {"entry past the image", [](std::vector<uint8_t> &I, const HeaderOffsets &H) { Put32(I, H.Optional + peimage::kOptEntryPoint, 0x7FFFFFF0); },
     "entry point"},
    {"no relocations", [](std::vector<uint8_t> &I, const HeaderOffsets &H) { Put32(I, H.Optional + peimage::kOptDirectories + 8 * 5 + 4, 0); },
     "relocation"},
    {"relocations out of file",
     [](std::vector<uint8_t> &I, const HeaderOffsets &H) { Put32(I, H.Optional + peimage::kOptDirectories + 8 * 5, 0x7FFF0000); }, "relocation"},
    {"HIGHLOW relocation",
     [](std::vector<uint8_t> &I, const HeaderOffsets &H) {
       uint32_t Rva = Get32(I, H.Optional + peimage::kOptDirectories + 8 * 5);
       for (unsigned S = 0; S < H.SectionCount; S++) {
         size_t At = H.Sections + S * 40;
         uint32_t Va = Get32(I, At + 12);
         if (Rva >= Va && Rva < Va + Get32(I, At + 16)) {
           size_t First = Get32(I, At + 20) + (Rva - Va) + 8;
           Put16(I, First, uint16_t((3 << 12) | (I[First] | ((I[First + 1] & 0x0F) << 8))));
         }
       }
     },
     "relocation type 3"},
    {"an import", [](std::vector<uint8_t> &I, const HeaderOffsets &H) { Put32(I, H.Optional + peimage::kOptDirectories + 8 * 1 + 4, 20); }, "import"},
    {"PE signature", [](std::vector<uint8_t> &I, const HeaderOffsets &H) { I[H.Coff] = 'X'; }, "not a PE image"},
    {"e_lfanew past the end", [](std::vector<uint8_t> &I, const HeaderOffsets &) { Put32(I, 0x3C, 0xFFFFFFF0); }, "not a PE image"},
};

TEST_F(PeImageCheck, EachDamageIsReported) {
  for (const char *Name : mImageNames) {
    const std::vector<uint8_t> Sound = ReadImage(Name);
    HeaderOffsets H;
    ASSERT_TRUE(peimage::FindHeaders(Sound, &H)) << Name;
    // Without a clean result here, a fault found later could not be put down to the damage.
    ASSERT_TRUE(CheckDriverImage(Sound).empty()) << Name;
    for (const Damage &D : mDamages) {
      // Each damage starts from a fresh copy, so that they do not add up.
      std::vector<uint8_t> Image = Sound;
      D.Apply(Image, H);
      std::string Faults = Joined(CheckDriverImage(Image));
      EXPECT_NE(Faults.find(D.Fault), std::string::npos) << Name << ", " << D.Name << " gave:\n" << Faults;
    }
  }
}

// Every cut of the headers is refused without reading past the data.
TEST_F(PeImageCheck, TruncatedImagesAreRefused) {
  for (const char *Name : mImageNames) {
    const std::vector<uint8_t> Sound = ReadImage(Name);
    HeaderOffsets H;
    ASSERT_TRUE(peimage::FindHeaders(Sound, &H)) << Name;
    size_t HeaderEnd = H.Sections + H.SectionCount * 40;
    // Lengths up to HeaderEnd cut the headers; the 64 beyond it leave them whole, so there the
    // missing section data must be noticed. The second condition keeps the complete image out, as
    // it has no fault to report.
    for (size_t Length = 0; Length <= HeaderEnd + 64 && Length < Sound.size(); Length++) {
      // Cut is a buffer of its own, so a read past its end does not land in the rest of Sound.
      std::vector<uint8_t> Cut(Sound.begin(), Sound.begin() + Length);
      EXPECT_FALSE(CheckDriverImage(Cut).empty()) << Name << ", length " << Length;
    }
  }
}

}  // namespace
