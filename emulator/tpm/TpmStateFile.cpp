// SPDX-License-Identifier: BSD-2-Clause-Patent
// Load and atomic store of the TPM state file.
#include "Emulator/TpmStateFile.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ToolFiles.h"

namespace emu::tpm {

namespace {

constexpr char kMagic[8] = {'C', 'V', 'T', 'P', 'M', 'N', 'V', '1'};
constexpr size_t kPrefix = sizeof(kMagic) + 4;
constexpr size_t kSectionHeader = 8;  // tag, length
// libtpms keeps at most 128 KiB of NV memory; its permanent blob, the
// running TPM's volatile blob and the CMOS bank fit in a small part of this.
constexpr size_t kMaxStateFileBytes = 4u << 20;

[[noreturn]] void Fail(const std::string &What, const std::string &Path) {
  throw StateFileError("TPM state file " + Path + ": " + What);
}

uint32_t Le32(const std::vector<uint8_t> &B, size_t At) {
  return B[At] | (uint32_t(B[At + 1]) << 8) | (uint32_t(B[At + 2]) << 16) | (uint32_t(B[At + 3]) << 24);
}

void PutLe32(std::vector<uint8_t> &B, uint32_t V) {
  for (int I = 0; I < 4; I++) B.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

}  // namespace

bool LoadStateFile(const std::string &Path, StateFileContents *Contents) {
  std::vector<uint8_t> File;
  try {
    File = toolfiles::ReadRegularFile(Path, kMaxStateFileBytes, "TPM state file");
  } catch (const toolfiles::FileError &Error) {
    if (Error.Problem() == toolfiles::FileError::Kind::Missing) return false;
    Fail(Error.Reason(), Path);
  }
  if (File.size() < kPrefix || std::memcmp(File.data(), kMagic, sizeof(kMagic)) != 0) {
    Fail("not a TPM state file", Path);
  }
  const uint32_t Length = Le32(File, 8);
  if (Length == 0 || File.size() - kPrefix < Length) Fail("truncated", Path);
  Contents->NvImage.assign(File.begin() + kPrefix, File.begin() + kPrefix + Length);
  Contents->Sections.clear();
  size_t At = kPrefix + Length;
  while (At < File.size()) {
    if (File.size() - At < kSectionHeader) Fail("truncated section header at byte " + std::to_string(At), Path);
    std::string Tag(File.begin() + At, File.begin() + At + 4);
    const uint32_t Size = Le32(File, At + 4);
    At += kSectionHeader;
    if (File.size() - At < Size) Fail("section " + Tag + " truncated", Path);
    Contents->Sections[Tag].assign(File.begin() + At, File.begin() + At + Size);
    At += Size;
  }
  return true;
}

bool LoadStateFile(const std::string &Path, std::vector<uint8_t> *Image) {
  StateFileContents Contents;
  if (!LoadStateFile(Path, &Contents)) return false;
  *Image = std::move(Contents.NvImage);
  return true;
}

void StoreStateFile(const std::string &Path, const StateFileContents &Contents) {
  std::vector<uint8_t> File(kMagic, kMagic + sizeof(kMagic));
  PutLe32(File, static_cast<uint32_t>(Contents.NvImage.size()));
  File.insert(File.end(), Contents.NvImage.begin(), Contents.NvImage.end());
  for (const auto &[Tag, Data] : Contents.Sections) {
    if (Tag.size() != 4) Fail("section tag \"" + Tag + "\" is not 4 characters", Path);
    File.insert(File.end(), Tag.begin(), Tag.end());
    PutLe32(File, static_cast<uint32_t>(Data.size()));
    File.insert(File.end(), Data.begin(), Data.end());
  }

  // TPM state is the owner's alone; the temporary beside the file is made
  // by mkstemp, so no link planted at its name can redirect the write.
  try {
    toolfiles::ReplaceFileWhole(Path, File, toolfiles::kPrivateMode, "TPM state file");
  } catch (const toolfiles::FileError &Error) {
    Fail(Error.Reason(), Path);
  }
}

bool KeepOutOfCoreDumps() {
  const struct rlimit None = {0, 0};
  const bool NoCore = ::setrlimit(RLIMIT_CORE, &None) == 0;
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && NoCore;
}

namespace {

/** The descriptor a parent shares for this lock file, or -1: the same file (device and inode) only. */
int SharedLockFd(const std::string &LockPath) {
  const char *Text = std::getenv(kStateLockFdVariable);
  if (Text == nullptr || *Text == 0) return -1;
  char *End = nullptr;
  const long Fd = std::strtol(Text, &End, 10);
  if (*End != 0 || Fd < 0 || Fd > 1 << 20) return -1;
  struct stat Shared {}, Named {};
  if (::fstat(static_cast<int>(Fd), &Shared) != 0 || ::stat(LockPath.c_str(), &Named) != 0) return -1;
  if (Shared.st_dev != Named.st_dev || Shared.st_ino != Named.st_ino) return -1;
  return ::fcntl(static_cast<int>(Fd), F_DUPFD_CLOEXEC, 0);
}

}  // namespace

StateFileLock::StateFileLock(const std::string &Path, bool Create) {
  const std::string LockPath = Path + ".lock";
  // A descriptor shared by the parent is the same open file, so flock on it
  // succeeds at once while the parent holds the lock.
  mFd = SharedLockFd(LockPath);
  if (mFd < 0) mFd = ::open(LockPath.c_str(), O_RDWR | (Create ? O_CREAT : 0) | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (mFd < 0 && !Create && errno == ENOENT) return;
  // A directory the user may not write still has a lock file another made.
  if (mFd < 0 && (errno == EACCES || errno == EROFS)) mFd = ::open(LockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (mFd < 0) {
    throw StateFileError(LockPath + ": the machine's lock file cannot be opened: " + std::strerror(errno));
  }
  if (::flock(mFd, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) {
    std::fprintf(stderr, "waiting for %s: another tool has the machine\n", LockPath.c_str());
    while (::flock(mFd, LOCK_EX) != 0) {
      if (errno != EINTR) break;
    }
    if (::flock(mFd, LOCK_EX | LOCK_NB) == 0) return;
  }
  const int Error = errno;
  ::close(mFd);
  throw StateFileError(LockPath + ": the machine cannot be locked: " + std::strerror(Error));
}

StateFileLock::~StateFileLock() {
  // Closing releases the lock once no process shares the open file any more.
  if (mFd >= 0) ::close(mFd);
}

void StateFileLock::ShareWithChildren() {
  if (mFd < 0) return;
  const int Shared = ::fcntl(mFd, F_DUPFD, 3);
  if (Shared < 0) return;
  ::setenv(kStateLockFdVariable, std::to_string(Shared).c_str(), 1);
}

}  // namespace emu::tpm
