// SPDX-License-Identifier: BSD-2-Clause-Patent
// build/firmware/CorvanePlatformSupport.efi loads in real firmware: the same
// PE checks as the two drivers' images (tests/images).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PeImageCheck.h"

namespace {

TEST(PlatformSupportImage, IsALoadableBootServiceDriver) {
  if (std::string(FIRMWARE_DIR).empty()) GTEST_SKIP() << "built without the firmware images";
  std::ifstream In(std::string(FIRMWARE_DIR) + "/CorvanePlatformSupport.efi", std::ios::binary);
  const std::vector<uint8_t> Image{std::istreambuf_iterator<char>(In), {}};
  ASSERT_FALSE(Image.empty());
  std::string Faults;
  for (const std::string &F : peimage::CheckDriverImage(Image)) Faults += F + "\n";
  EXPECT_TRUE(Faults.empty()) << Faults;
}

}  // namespace
