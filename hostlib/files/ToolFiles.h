// SPDX-License-Identifier: BSD-2-Clause-Patent
// How every host tool takes a file, so that a file someone else prepared
// cannot make a tool hang, exhaust memory or write where it should not:
//
// - An input is a regular file, checked before it is opened (a device is
//   never opened, so none of its side effects happen) and again on the open
//   descriptor; a FIFO, device, socket or directory is refused with the file
//   named. Opening never blocks (O_NONBLOCK).
// - An input is read up to the most its format allows, never further.
// - An output is replaced whole: a temporary made with mkstemp beside it
//   (a name nobody can plant a link at beforehand), written, flushed, renamed
//   over the target. A target that is not a regular file (a symbolic link,
//   device, directory) is refused rather than replaced or written through.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace toolfiles {

// A file that cannot be used. what() is "<What> <Path>: <Reason>"; callers
// that phrase their own messages take Path() and Reason().
class FileError : public std::runtime_error {
 public:
  enum class Kind {
    Missing,     // no such file
    Unusable,    // not a regular file, too large, unreadable, outside where it may be
    WriteFailed, // the output could not be written (disk full, no permission)
    Exists       // a new file's name is taken (TempFile::CommitNew)
  };
  FileError(Kind K, const std::string &What, const std::string &Path, const std::string &Reason);
  Kind Problem() const { return mKind; }
  const std::string &Path() const { return mPath; }
  const std::string &Reason() const { return mReason; }
  // Exit 2 (input or command line unusable) rather than 1 (runtime failure).
  bool BadInput() const { return mKind == Kind::Missing || mKind == Kind::Unusable; }

 private:
  Kind mKind;
  std::string mPath;
  std::string mReason;
};

// Whether the last component of an input's name may be a symbolic link.
// Names the user typed follow links as any Unix tool does; names that were
// already resolved (a scenario's files) refuse them, so what was checked is
// what gets opened.
enum class Links { Follow, Refuse };

// An input file open for reading; closes itself.
class OpenFile {
 public:
  OpenFile(int Fd, uint64_t Size) : mFd(Fd), mSize(Size) {}
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;
  OpenFile(OpenFile &&Other) noexcept : mFd(Other.mFd), mSize(Other.mSize) { Other.mFd = -1; }
  ~OpenFile();
  int Fd() const { return mFd; }
  // Hands the descriptor over to the caller, who closes it.
  int Release() {
    const int Fd = mFd;
    mFd = -1;
    return Fd;
  }
  // st_size when opened (0 for a file whose size the kernel does not know,
  // such as securityfs's event log).
  uint64_t Size() const { return mSize; }

 private:
  int mFd;
  uint64_t mSize;
};

// Opens the regular file Path for reading (What names it in messages: "event
// log", "TPM state file"). Throws FileError.
OpenFile OpenRegularFile(const std::string &Path, const std::string &What, Links L = Links::Follow);

// The whole regular file, refused (without reading further) when it holds
// more than MaxBytes. Throws FileError.
std::vector<uint8_t> ReadRegularFile(const std::string &Path, size_t MaxBytes, const std::string &What,
                                     Links L = Links::Follow);

// Modes for outputs: TPM state and anything holding an authorization is the
// owner's alone; other outputs get 0666 less the umask, as a new file would.
constexpr mode_t kPrivateMode = 0600;
mode_t SharedMode();

// A new, empty temporary file beside Target (same directory, so a rename
// can replace Target), made with mkstemp and given Mode. Removed when it
// goes unless Commit renamed it over Target.
class TempFile {
 public:
  TempFile(const std::string &Target, mode_t Mode, const std::string &What);
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile();
  const std::string &Path() const { return mPath; }
  int Fd() const { return mFd; }
  // Writes all of Data. Throws FileError.
  void Write(const uint8_t *Data, size_t Size);
  // Closes the descriptor (for a file another program writes by name).
  void CloseFd();
  // Flushes to disk and renames over Target. Throws FileError.
  void Commit();
  // Flushes to disk and gives the file Target's name, which must be free: an
  // existing Target is left as it is (FileError, Exists). Throws FileError.
  void CommitNew();

 private:
  void Flush();
  void SyncDirectory() const;
  std::string mTarget, mWhat, mPath;
  int mFd = -1;
  bool mCommitted = false;
};

// Replaces Path with Data whole (TempFile, then Commit). A Path that exists
// and is not a regular file is refused (FileError, Unusable) and left alone.
void ReplaceFileWhole(const std::string &Path, const uint8_t *Data, size_t Size, mode_t Mode, const std::string &What);
inline void ReplaceFileWhole(const std::string &Path, const std::vector<uint8_t> &Data, mode_t Mode,
                             const std::string &What) {
  ReplaceFileWhole(Path, Data.data(), Data.size(), Mode, What);
}

// Refuses (FileError, Unusable) a Path that exists and is not a regular
// file, before anything is done that would later be written there.
void CheckReplaceable(const std::string &Path, const std::string &What);

// The absolute name of Path with every symbolic link followed (realpath).
// With MayBeMissing, a Path that does not exist resolves through its
// directory (which must exist) with its own name appended; a Path that is a
// link to nothing is refused either way. Throws FileError.
std::string ResolvePath(const std::string &Path, bool MayBeMissing, const std::string &What);

// Whether the resolved Path lies below the resolved Directory (not the
// directory itself).
bool IsBelow(const std::string &Path, const std::string &Directory);

}  // namespace toolfiles
