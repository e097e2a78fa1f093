// SPDX-License-Identifier: BSD-2-Clause-Patent
// gnu-efi's side of the comparison, an independent description of the same
// tables; keys carry our member names.
#include <efi.h>

#include "LayoutSet.h"

namespace layout {

std::vector<Entry> GnuEfiLayouts() {
#define RECORD(Type) {#Type, 0, sizeof(Type)},
#define MEMBER(Type, Member) {#Type "." #Member, offsetof(Type, Member), sizeof(Type::Member)},
#define RENAMED(Type, Ours, Theirs) {#Type "." #Ours, offsetof(Type, Theirs), sizeof(Type::Theirs)},
  return {
#include "LayoutMembers.inc"
  };
#undef RECORD
#undef MEMBER
#undef RENAMED
}

}  // namespace layout
