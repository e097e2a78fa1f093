// SPDX-License-Identifier: BSD-2-Clause-Patent
// A JSON-lines log the receiver keeps (the event log, the SEL's log): whole
// lines appended and flushed, rotated the logrotate way at its size bound,
// and, once every kept file is in use, the two oldest merged so that the
// least severe of their entries are the ones dropped.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace bmcreceiver {

// Files the receiver keeps: opened without following a symbolic link and
// without waiting on a FIFO, and only when regular.
int OpenRegular(const std::string &Path, int Flags, std::string *Error);
// The file's directory exists and is writable; the file is regular or absent.
bool CheckWritable(const std::string &Path, const char *What, std::string *Error);
// All of Text, or false with errno from the write that failed.
bool WriteAll(int Fd, const std::string &Text);
// Text as the whole new content of Path: written beside, flushed, renamed
// over, the directory flushed. Error says why not.
bool ReplaceFile(const std::string &Path, const std::string &Text, std::string *Error);
std::string ErrnoText(int Error);
std::string DirectoryOf(const std::string &Path);

// The entries a size bound took out of a log.
struct DroppedEntries {
  uint64_t Count = 0;
  uint64_t Critical = 0;
  std::string FirstId;  // the oldest and newest of them
  std::string LastId;
};

class LogFile {
 public:
  /**
    @param What  How the diagnostics name it ("log", "sel-log").
  **/
  LogFile(std::string Path, uint64_t MaxSize, unsigned Keep, std::string What,
          std::function<void(const std::string &)> Say);

  /**
    Checks the file and its directory, cuts off an unfinished last line (a
    crash mid-write) and reads the last entry's Id (the newest rotated
    file's when the log is empty or gone; "" when there is none).
  **/
  bool Start(std::string *LastId, std::string *Error);

  /**
    Appends Line and a newline with one write and a flush; a write or flush
    that fails is cut back to the last whole line. Before the line would
    take the file past the bound the log is rotated; Dropped receives what
    the rotation had to drop.
  **/
  bool Append(const std::string &Line, DroppedEntries *Dropped);

  const std::string &Path() const { return mPath; }
  // Every kept file is in use: the next rotation drops entries.
  bool Full() const;

 private:
  void Rotate(DroppedEntries *Dropped);
  bool Merge(const std::string &Older, const std::string &Newer, uint64_t Target, DroppedEntries *Dropped);

  std::string mPath;
  uint64_t mMaxSize;
  unsigned mKeep;
  std::string mWhat;
  std::function<void(const std::string &)> mSay;
};

}  // namespace bmcreceiver
