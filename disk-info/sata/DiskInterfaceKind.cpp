// SPDX-License-Identifier: BSD-2-Clause-Patent
// Disk Info interface GUIDs and the values logged for them.
#include "sata/DiskInterfaceKind.h"

#include "Library/BaseMemoryLib.h"
#include "Protocol/DiskInfo.h"

namespace {

struct INTERFACE_KIND {
  CONST EFI_GUID *Guid;
  UINT8 Value;
};

constexpr INTERFACE_KIND mInterfaceKinds[] = {
    {&gEfiDiskInfoIdeInterfaceGuid, 0x09},  {&gEfiDiskInfoScsiInterfaceGuid, 0x07},
    {&gEfiDiskInfoUsbInterfaceGuid, 0x0B},  {&gEfiDiskInfoAhciInterfaceGuid, 0x08},
    {&gEfiDiskInfoNvmeInterfaceGuid, 0x05}, {&gEfiDiskInfoUfsInterfaceGuid, 0x0A},
};

// Differs from every value in the table, so an unknown GUID cannot be mistaken for a known kind.
constexpr UINT8 INTERFACE_KIND_OTHER = 0xFF;

}  // namespace

UINT8 DiskInterfaceKind(IN CONST EFI_GUID *Interface) {
  // CompareGuid looks at the GUID contents, so Interface may point to the caller's own copy; the
  // first match ends the search.
  for (const INTERFACE_KIND &Kind : mInterfaceKinds) {
    if (CompareGuid(Kind.Guid, Interface)) {
      return Kind.Value;
    }
  }
  return INTERFACE_KIND_OTHER;
}
