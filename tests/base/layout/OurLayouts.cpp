// SPDX-License-Identifier: BSD-2-Clause-Patent
// Our definitions' side of the comparison.
#include "LayoutSet.h"

#include "Protocol/BlockIo.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DiskIo.h"
#include "Protocol/PciIo.h"
#include "Uefi/UefiSpec.h"

namespace layout {

std::vector<Entry> OurLayouts() {
#define RECORD(Type) {#Type, 0, sizeof(Type)},
#define MEMBER(Type, Member) {#Type "." #Member, offsetof(Type, Member), sizeof(Type::Member)},
// Theirs is ignored: the member is measured under our name, and the key matches the one gnu-efi's
// side builds from Ours for the same row.
#define RENAMED(Type, Ours, Theirs) MEMBER(Type, Ours)
  return {
#include "LayoutMembers.inc"
  };
#undef RECORD
#undef MEMBER
#undef RENAMED
}

}  // namespace layout
