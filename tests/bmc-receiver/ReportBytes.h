// SPDX-License-Identifier: BSD-2-Clause-Patent
// A well-formed 107-byte report as the driver sends it, for the receiver's
// tests: header, length, CommonInfo with the given TPM vendor code and
// version text, then the report text.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace bmctest {

inline std::vector<uint8_t> Report(const std::string &Text, uint8_t VendorCode, const std::string &Version) {
  std::vector<uint8_t> R = {0x01, 0x08, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x6B, 0x00, 0x01, 0x14, VendorCode};
  std::vector<uint8_t> VersionField(40, 0);
  std::copy(Version.begin(), Version.end(), VersionField.begin());
  R.insert(R.end(), VersionField.begin(), VersionField.end());
  R.insert(R.end(), {0x12, 0x00, 0x02, 0x00, 0x01, 0x00});
  std::vector<uint8_t> Desc(32, 0);
  std::copy(Text.begin(), Text.end(), Desc.begin());
  R.insert(R.end(), Desc.begin(), Desc.end());
  R.insert(R.end(), 16, 0);
  return R;
}

}  // namespace bmctest
