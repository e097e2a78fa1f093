// SPDX-License-Identifier: BSD-2-Clause-Patent
// The "list" view of an image: one line per volume and file, indented by
// nesting, with sizes and free space.
#pragma once
#include <ostream>

#include "Bytes.h"

namespace fwvol {

// Writes the listing of Image to Out. AllSections adds a line for every
// section; otherwise only encapsulation sections (volume images, compressed
// and GUID-defined sections) are shown.
void ListImage(ByteSpan Image, bool AllSections, std::ostream &Out);

}  // namespace fwvol
