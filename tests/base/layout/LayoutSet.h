// SPDX-License-Identifier: BSD-2-Clause-Patent
// One side of the layout comparison: offsets and sizes computed in a
// translation unit that sees only that side's headers.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace layout {

struct Entry {
  std::string Key;  // "Type" for the record's size, "Type.Member" for a member
  size_t Offset;
  size_t Size;
};

std::vector<Entry> OurLayouts();
std::vector<Entry> GnuEfiLayouts();

}  // namespace layout
