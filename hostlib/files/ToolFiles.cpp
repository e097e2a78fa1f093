// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ToolFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace toolfiles {
namespace {

std::string Reason(int Error) { return std::strerror(Error); }

// Why a file of this type is no input (or no output to replace).
std::string NotRegular(mode_t Mode) {
  if (S_ISDIR(Mode)) return "is a directory, not a file";
  if (S_ISFIFO(Mode)) return "is a FIFO (named pipe), not a regular file";
  if (S_ISCHR(Mode)) return "is a character device, not a regular file";
  if (S_ISBLK(Mode)) return "is a block device, not a regular file";
  if (S_ISSOCK(Mode)) return "is a socket, not a regular file";
  if (S_ISLNK(Mode)) return "is a symbolic link, not a regular file";
  return "is not a regular file";
}

std::string Size(size_t Bytes) {
  if (Bytes >= (1u << 20) && Bytes % (1u << 20) == 0) return std::to_string(Bytes >> 20) + " MiB";
  if (Bytes >= (1u << 10) && Bytes % (1u << 10) == 0) return std::to_string(Bytes >> 10) + " KiB";
  return std::to_string(Bytes) + " bytes";
}

std::string DirectoryOf(const std::string &Path) {
  const size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

}  // namespace

FileError::FileError(Kind K, const std::string &What, const std::string &Path, const std::string &Reason)
    : std::runtime_error(What + " " + Path + ": " + Reason), mKind(K), mPath(Path), mReason(Reason) {}

OpenFile::~OpenFile() {
  if (mFd >= 0) ::close(mFd);
}

OpenFile OpenRegularFile(const std::string &Path, const std::string &What, Links L) {
  // The type is checked before the open, so no device is ever opened (a
  // device's open may act: a tape rewinds, a watchdog starts).
  struct stat Before {};
  const int Found = L == Links::Follow ? ::stat(Path.c_str(), &Before) : ::lstat(Path.c_str(), &Before);
  if (Found != 0) {
    const int Error = errno;
    throw FileError(Error == ENOENT ? FileError::Kind::Missing : FileError::Kind::Unusable, What, Path, Reason(Error));
  }
  if (!S_ISREG(Before.st_mode)) throw FileError(FileError::Kind::Unusable, What, Path, NotRegular(Before.st_mode));
  // O_NONBLOCK: a FIFO put in the file's place since cannot block the open.
  const int Fd =
      ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (L == Links::Refuse ? O_NOFOLLOW : 0));
  if (Fd < 0) {
    const int Error = errno;
    throw FileError(Error == ENOENT ? FileError::Kind::Missing : FileError::Kind::Unusable, What, Path,
                    Error == ELOOP ? "is a symbolic link, not a regular file" : Reason(Error));
  }
  auto Fail = [&](const std::string &Why) {
    ::close(Fd);
    throw FileError(FileError::Kind::Unusable, What, Path, Why);
  };
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) Fail(Reason(errno));
  if (!S_ISREG(Info.st_mode)) Fail(NotRegular(Info.st_mode));
  if (Info.st_dev != Before.st_dev || Info.st_ino != Before.st_ino) Fail("was replaced while it was being opened");
  ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  return OpenFile(Fd, static_cast<uint64_t>(Info.st_size));
}

std::vector<uint8_t> ReadRegularFile(const std::string &Path, size_t MaxBytes, const std::string &What, Links L) {
  OpenFile File = OpenRegularFile(Path, What, L);
  const std::string TooLarge = "is larger than " + Size(MaxBytes) + ", more than any " + What + " holds";
  if (File.Size() > MaxBytes) throw FileError(FileError::Kind::Unusable, What, Path, TooLarge);
  std::vector<uint8_t> Data;
  Data.reserve(File.Size() != 0 ? static_cast<size_t>(File.Size()) : 4096);
  uint8_t Chunk[65536];
  for (;;) {
    // One byte past the limit tells a file that is too large, even one whose
    // size the kernel reports as 0.
    const size_t Want = std::min(sizeof Chunk, MaxBytes + 1 - Data.size());
    const ssize_t N = ::read(File.Fd(), Chunk, Want);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw FileError(FileError::Kind::Unusable, What, Path, "cannot be read: " + Reason(errno));
    if (N == 0) break;
    Data.insert(Data.end(), Chunk, Chunk + N);
    if (Data.size() > MaxBytes) throw FileError(FileError::Kind::Unusable, What, Path, TooLarge);
  }
  return Data;
}

mode_t SharedMode() {
  const mode_t Mask = ::umask(0);
  ::umask(Mask);
  return 0666 & ~Mask;
}

void CheckReplaceable(const std::string &Path, const std::string &What) {
  struct stat Info {};
  if (::lstat(Path.c_str(), &Info) != 0) {
    if (errno == ENOENT) return;
    throw FileError(FileError::Kind::Unusable, What, Path, Reason(errno));
  }
  // A link is not replaced (the user's link would silently stop naming the
  // file) nor written through; a device or directory is never replaced.
  if (!S_ISREG(Info.st_mode)) throw FileError(FileError::Kind::Unusable, What, Path, NotRegular(Info.st_mode));
}

TempFile::TempFile(const std::string &Target, mode_t Mode, const std::string &What) : mTarget(Target), mWhat(What) {
  std::string Template = Target + ".tmp-XXXXXX";
  // mkstemp: a new name, created with O_CREAT|O_EXCL, so a link planted at
  // any name beforehand cannot redirect the write.
  mFd = ::mkstemp(Template.data());
  if (mFd < 0) {
    throw FileError(FileError::Kind::WriteFailed, What, Target,
                    "cannot create a temporary file beside it: " + Reason(errno));
  }
  mPath = Template;
  if (::fchmod(mFd, Mode) != 0) {
    // The destructor does not run for a constructor that throws.
    const int Error = errno;
    CloseFd();
    ::unlink(mPath.c_str());
    throw FileError(FileError::Kind::WriteFailed, What, Target, "cannot set the mode of " + mPath + ": " + Reason(Error));
  }
}

TempFile::~TempFile() {
  CloseFd();
  if (!mCommitted && !mPath.empty()) ::unlink(mPath.c_str());
}

void TempFile::CloseFd() {
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
}

void TempFile::Write(const uint8_t *Data, size_t Size) {
  while (Size > 0) {
    const ssize_t N = ::write(mFd, Data, Size);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0)
      throw FileError(FileError::Kind::WriteFailed, mWhat, mTarget, "cannot write " + mPath + ": " + Reason(errno));
    Data += N;
    Size -= static_cast<size_t>(N);
  }
}

void TempFile::Flush() {
  int Fd = mFd >= 0 ? mFd : ::open(mPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (Fd < 0 || ::fsync(Fd) != 0) {
    const int Error = errno;
    if (Fd >= 0 && Fd != mFd) ::close(Fd);
    throw FileError(FileError::Kind::WriteFailed, mWhat, mTarget, "cannot flush " + mPath + ": " + Reason(Error));
  }
  if (Fd != mFd) ::close(Fd);
  if (mFd >= 0 && ::close(mFd) != 0) {
    mFd = -1;
    throw FileError(FileError::Kind::WriteFailed, mWhat, mTarget, "cannot close " + mPath + ": " + Reason(errno));
  }
  mFd = -1;
}

// The new name itself reaches the disk with the directory.
void TempFile::SyncDirectory() const {
  const int Dir = ::open(DirectoryOf(mTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir >= 0) {
    ::fsync(Dir);
    ::close(Dir);
  }
}

void TempFile::Commit() {
  Flush();
  CheckReplaceable(mTarget, mWhat);
  if (::rename(mPath.c_str(), mTarget.c_str()) != 0) {
    throw FileError(FileError::Kind::WriteFailed, mWhat, mTarget,
                    "cannot rename " + mPath + " over it: " + Reason(errno));
  }
  mCommitted = true;
  SyncDirectory();
}

void TempFile::CommitNew() {
  Flush();
  // link, unlike rename, never replaces: a name taken meanwhile stays as it was.
  if (::link(mPath.c_str(), mTarget.c_str()) != 0) {
    const int Error = errno;
    throw FileError(Error == EEXIST ? FileError::Kind::Exists : FileError::Kind::WriteFailed, mWhat, mTarget,
                    Error == EEXIST ? "exists already" : "cannot be made: " + Reason(Error));
  }
  // The temporary name goes (the destructor would remove it too, but the
  // directory is synced with the file under its new name only).
  ::unlink(mPath.c_str());
  mCommitted = true;
  SyncDirectory();
}

void ReplaceFileWhole(const std::string &Path, const uint8_t *Data, size_t Size, mode_t Mode, const std::string &What) {
  CheckReplaceable(Path, What);
  TempFile Temp(Path, Mode, What);
  Temp.Write(Data, Size);
  Temp.Commit();
}

std::string ResolvePath(const std::string &Path, bool MayBeMissing, const std::string &What) {
  char Resolved[PATH_MAX];
  if (::realpath(Path.c_str(), Resolved) != nullptr) return Resolved;
  int Error = errno;
  if (Error != ENOENT || !MayBeMissing) {
    struct stat Link {};
    if (::lstat(Path.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode)) {
      throw FileError(FileError::Kind::Unusable, What, Path, "is a symbolic link to nothing");
    }
    throw FileError(Error == ENOENT ? FileError::Kind::Missing : FileError::Kind::Unusable, What, Path, Reason(Error));
  }
  // A file to be made: the part of the name that exists is resolved, the
  // rest appended. That part may not be a link to nothing, which the file
  // (or a directory made for it) would be created through.
  std::filesystem::path Existing = std::filesystem::absolute(Path).lexically_normal();
  std::filesystem::path Rest;
  struct stat Info {};
  while (::lstat(Existing.c_str(), &Info) != 0) {
    if (errno != ENOENT || !Existing.has_relative_path()) {
      throw FileError(FileError::Kind::Unusable, What, Path, Reason(errno));
    }
    Rest = Rest.empty() ? Existing.filename() : Existing.filename() / Rest;
    Existing = Existing.parent_path();
  }
  if (::realpath(Existing.c_str(), Resolved) == nullptr) {
    Error = errno;
    throw FileError(FileError::Kind::Unusable, What, Path,
                    S_ISLNK(Info.st_mode) ? Existing.string() + " is a symbolic link to nothing" : Reason(Error));
  }
  return (std::filesystem::path(Resolved) / Rest).lexically_normal().string();
}

bool IsBelow(const std::string &Path, const std::string &Directory) {
  if (Directory == "/") return Path.size() > 1 && Path[0] == '/';
  return Path.size() > Directory.size() + 1 && Path.compare(0, Directory.size(), Directory) == 0 &&
         Path[Directory.size()] == '/';
}

}  // namespace toolfiles
