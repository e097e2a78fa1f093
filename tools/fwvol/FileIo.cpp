// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace fwvol {
namespace {

std::string Reason() { return std::strerror(errno); }

// Removes the temporary file unless the rename consumed it.
struct TempFile {
  std::string Path;
  int Fd = -1;
  bool Kept = false;
  ~TempFile() {
    if (Fd >= 0) close(Fd);
    if (!Kept && !Path.empty()) unlink(Path.c_str());
  }
};

}  // namespace

Bytes ReadFileBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary | std::ios::ate);
  if (!In) throw FwInputError("cannot open " + Path + ": " + Reason());
  const std::streamoff Size = In.tellg();
  if (Size < 0) throw FwInputError("cannot read " + Path);
  if (static_cast<uint64_t>(Size) > kMaxInputSize) {
    throw FwInputError(Path + " is " + std::to_string(Size) +
                       " bytes, larger than any firmware image this tool handles");
  }
  Bytes Data(static_cast<size_t>(Size));
  In.seekg(0);
  if (!In.read(reinterpret_cast<char *>(Data.data()), Size)) throw FwInputError("cannot read " + Path);
  return Data;
}

void WriteFileAtomically(const std::string &Path, ByteSpan Data) {
  TempFile Temp;
  Temp.Path = Path + ".tmp-XXXXXX";
  Temp.Fd = mkstemp(Temp.Path.data());
  if (Temp.Fd < 0) {
    Temp.Path.clear();
    throw FwError("cannot create a temporary file next to " + Path + ": " + Reason());
  }
  const mode_t Mask = umask(0);
  umask(Mask);
  if (fchmod(Temp.Fd, 0666 & ~Mask) != 0) throw FwError("cannot set the mode of " + Temp.Path + ": " + Reason());
  size_t Written = 0;
  while (Written < Data.size()) {
    const ssize_t Count = write(Temp.Fd, Data.data() + Written, Data.size() - Written);
    if (Count < 0) {
      if (errno == EINTR) continue;
      throw FwError("cannot write " + Temp.Path + ": " + Reason());
    }
    Written += static_cast<size_t>(Count);
  }
  if (fsync(Temp.Fd) != 0) throw FwError("cannot flush " + Temp.Path + ": " + Reason());
  if (close(Temp.Fd) != 0) {
    Temp.Fd = -1;
    throw FwError("cannot close " + Temp.Path + ": " + Reason());
  }
  Temp.Fd = -1;
  if (std::rename(Temp.Path.c_str(), Path.c_str()) != 0) {
    throw FwError("cannot rename " + Temp.Path + " to " + Path + ": " + Reason());
  }
  Temp.Kept = true;
}

}  // namespace fwvol
