// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading inputs and writing outputs so that a failure never leaves a
// half-written file behind.
#pragma once
#include <string>

#include "Bytes.h"

namespace fwvol {

// Largest input the tool reads: far above any flash part.
constexpr size_t kMaxInputSize = 512u * 1024 * 1024;

// The whole regular file; throws FwInputError naming Path when it is none,
// is larger than kMaxInputSize or cannot be read.
Bytes ReadFileBytes(const std::string &Path);

// Writes Data to a temporary file next to Path, flushes it to disk and renames
// it over Path, so Path holds either its old content or all of Data. Throws
// FwInputError when Path exists and is not a regular file (a link, a
// device), FwError (and removes the temporary file) on any other failure.
void WriteFileAtomically(const std::string &Path, ByteSpan Data);

}  // namespace fwvol
