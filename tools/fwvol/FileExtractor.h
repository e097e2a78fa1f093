// SPDX-License-Identifier: BSD-2-Clause-Patent
// Finding one file in an image, by GUID or UI name, and taking out its PE32
// image or the whole FFS file.
#pragma once
#include <optional>
#include <string>

#include "Bytes.h"
#include "Guid.h"

namespace fwvol {

struct ExtractRequest {
  std::optional<Guid> FileGuid;
  std::string Name;    // UI name, when no GUID is given
  bool WholeFile = false;
};

// Throws FwError when no file or several match, or the file has no PE32
// section.
Bytes ExtractFile(ByteSpan Image, const ExtractRequest &Request);

}  // namespace fwvol
