// SPDX-License-Identifier: BSD-2-Clause-Patent
// Our System Table, service tables, storage protocols and device-path nodes
// lie in memory exactly as gnu-efi's do.
#include <gtest/gtest.h>

#include <map>

#include "LayoutSet.h"

namespace {

TEST(LayoutPeer, OffsetsAndSizesMatchGnuEfi) {
  std::vector<layout::Entry> Ours = layout::OurLayouts();
  std::map<std::string, layout::Entry> Theirs;
  for (const auto &E : layout::GnuEfiLayouts()) Theirs.emplace(E.Key, E);
  ASSERT_EQ(Ours.size(), Theirs.size());
  for (const auto &E : Ours) {
    auto It = Theirs.find(E.Key);
    ASSERT_NE(It, Theirs.end()) << E.Key;
    EXPECT_EQ(E.Offset, It->second.Offset) << E.Key << " offset";
    EXPECT_EQ(E.Size, It->second.Size) << E.Key << " size";
  }
}

}  // namespace
