// SPDX-License-Identifier: BSD-2-Clause-Patent
// A receiver's JSON-lines log with its rotated files (PATH.N oldest ...
// PATH.1, PATH newest), read as one list of entries, oldest first. Each
// file's lines are kept while its inode, size and modification time stay
// the same, so a rotation (a rename) reuses them and an append is seen on
// the next read.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace redfish {

// One line as the receiver wrote it, and its entry's Id.
struct LogLine {
  std::string Id;
  std::string Text;
};

// The usable lines of one file and how many were not.
struct FileLines {
  std::string Path;  // the name it had when it was read
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  int64_t ModifiedNs = 0;
  std::vector<LogLine> Lines;
  std::unordered_map<std::string, size_t> ById;
  size_t Skipped = 0;
};

// The whole log at one moment.
struct LogSnapshot {
  std::vector<std::shared_ptr<const FileLines>> Files;  // oldest first
  size_t Count = 0;                                     // usable entries in all files
  size_t Skipped = 0;                                   // lines that are no entry
  std::string Error;                                    // a file that could not be read: nothing is served

  // The Index-th entry, oldest first (Index < Count).
  const LogLine &At(size_t Index) const;
  // The entry with this Id (the newest one if a log holds it twice), or null.
  const LogLine *Find(const std::string &Id) const;
};

class KeptLog {
 public:
  // What names the log in messages ("event log", "SEL log"); Errors gets one
  // line per file for each line it skips, when the file is read.
  KeptLog(std::string Path, std::string What, std::ostream &Errors);
  const std::string &Path() const { return mPath; }
  // The log now. A file that cannot be read is said on Errors once, when
  // the failure starts or changes.
  LogSnapshot Read();

 private:
  // PATH.N ... PATH.1, PATH: the names that exist now.
  std::vector<std::string> FileNames(std::string *Error) const;
  LogSnapshot ReadFiles();
  std::shared_ptr<const FileLines> Load(const std::string &Name, std::string *Error);
  std::string mPath, mWhat;
  std::ostream &mErrors;
  std::mutex mLock;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<const FileLines>> mCache;
  std::string mLastError;
};

// A file larger than this is refused rather than read (the receiver keeps
// 256 KiB per file by default).
constexpr size_t kMaxLogFileBytes = 64u << 20;

}  // namespace redfish
