// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FileIo.h"

#include "ToolFiles.h"

namespace fwvol {

Bytes ReadFileBytes(const std::string &Path) {
  try {
    return toolfiles::ReadRegularFile(Path, kMaxInputSize, "firmware file");
  } catch (const toolfiles::FileError &Error) {
    throw FwInputError(Error.what());
  }
}

void WriteFileAtomically(const std::string &Path, ByteSpan Data) {
  try {
    toolfiles::ReplaceFileWhole(Path, Data.data(), Data.size(), toolfiles::SharedMode(), "output");
  } catch (const toolfiles::FileError &Error) {
    // An output path that names no regular file is a command-line mistake.
    if (Error.BadInput()) throw FwInputError(Error.what());
    throw FwError(Error.what());
  }
}

}  // namespace fwvol
