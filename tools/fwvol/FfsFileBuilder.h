// SPDX-License-Identifier: BSD-2-Clause-Patent
// Building FFS files and their sections, with the sizes and checksums the PI
// specification defines.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Guid.h"

namespace fwvol {

// What a DXE driver file is made of.
struct DriverFileSpec {
  std::string Name;                 // UI section text
  Bytes Image;                      // the PE32+ driver image
  std::optional<Guid> FileGuid;     // derived from Name when absent
  std::vector<Guid> Protocols;      // PUSH each, AND them, END
  std::optional<Guid> After;        // AFTER file GUID, END
  std::optional<Guid> Before;       // BEFORE file GUID, END
  bool DependsOnNothing = false;    // TRUE, END: dispatched as soon as the core can
  size_t Alignment = 1;             // file data alignment, bytes
};

// The dependency expression of Spec, or an empty buffer when the file is to
// have no DXE_DEPEX section (the dispatcher then waits for every
// architectural protocol, as for any driver without one).
Bytes BuildDepex(const DriverFileSpec &Spec);

// One section with the short header (or the extended-size one when the body
// needs it).
Bytes BuildSection(uint8_t Type, ByteSpan Body);
Bytes BuildUiSection(const std::string &Name);

// An FFS file of Type whose data is Sections, each started on a 4-byte
// boundary; State as written under ErasePolarity.
Bytes BuildFile(const Guid &Name, uint8_t Type, uint8_t Attributes, const std::vector<Bytes> &Sections,
                bool ErasePolarity);
// A pad file of Size bytes (at least a header), its body erased.
Bytes BuildPadFile(size_t Size, bool ErasePolarity);

// Sets the State byte of the file at File for a volume of ErasePolarity: the
// header and data are valid. The checksums leave State out, so they stay.
void SetFileStateComplete(uint8_t *File, bool ErasePolarity);

// The DXE driver file of Spec: DXE_DEPEX (when any), PE32, UI sections.
// Throws FwError when the image is not a boot-service or runtime driver.
Bytes BuildDriverFile(const DriverFileSpec &Spec);

}  // namespace fwvol
