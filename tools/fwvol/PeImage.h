// SPDX-License-Identifier: BSD-2-Clause-Patent
// The checks a driver image passes before the tool packages it.
#pragma once
#include <string>

#include "Bytes.h"

namespace fwvol {

// Throws FwError, naming What, unless Image is a PE32+ x86-64 image of an EFI
// boot-service or runtime driver (subsystem 11 or 12): what the DXE
// dispatcher loads from a DXE driver file.
void CheckDriverImage(ByteSpan Image, const std::string &What);

}  // namespace fwvol
