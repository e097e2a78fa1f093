// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole-line appends, rotation and the severity-aware drop at the bound.
#include "LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace bmcreceiver {

namespace {

// How far back from the end start-up looks for the last line: many times
// the longest line.
constexpr off_t kTailBytes = 64 * 1024;

// A field's string value in one of our lines ("" when it has none).
std::string FieldOf(const std::string &Line, const char *Key) {
  // Matches the text "Key":" with no blank around the colon, so this works only on lines written
  // in that compact form. The value is taken as it stands up to the next quote: in
  // {"Id":"42","Severity":"OK"} the key Id gives 42. A number or a boolean has no opening quote
  // and yields "".
  const std::string Mark = std::string("\"") + Key + "\":\"";
  const size_t At = Line.find(Mark);
  if (At == std::string::npos) return "";
  const size_t From = At + Mark.size();
  const size_t To = Line.find('"', From);
  return To == std::string::npos ? "" : Line.substr(From, To - From);
}

// What goes first when entries must be dropped: OK, then Warning, then the
// receiver's notices (what was dropped, the SEL filling), then Critical.
constexpr int kRankCritical = 3;
// A lower rank is dropped sooner. Critical is tested before the notice mark, so a notice that is
// itself Critical ranks 3, not 2. A line with a missing or unknown Severity ranks 1, like a
// Warning.
int Rank(const std::string &Line) {
  const std::string Severity = FieldOf(Line, "Severity");
  if (Severity == "Critical") return kRankCritical;
  if (Line.find("\"Notice\":true") != std::string::npos) return 2;
  return Severity == "OK" ? 0 : 1;
}

// Appends to Lines rather than replacing them, so Merge can read two files one after the other
// into one list in time order. An absent file counts as an empty one.
bool ReadLines(const std::string &Path, std::vector<std::string> *Lines, std::string *Error) {
  const int Fd = OpenRegular(Path, O_RDONLY, Error);
  if (Fd < 0) {
    // Relies on OpenRegular leaving errno as the failed open set it.
    if (errno == ENOENT) return true;
    return false;
  }
  std::string Text;
  char Chunk[65536];
  for (ssize_t N; (N = read(Fd, Chunk, sizeof Chunk)) != 0;) {
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      *Error = ErrnoText(errno);
      close(Fd);
      return false;
    }
    Text.append(Chunk, static_cast<size_t>(N));
  }
  close(Fd);
  for (size_t From = 0; From < Text.size();) {
    const size_t End = Text.find('\n', From);
    if (End == std::string::npos) break;  // an unfinished line is no entry
    Lines->push_back(Text.substr(From, End - From));
    From = End + 1;
  }
  return true;
}

bool Exists(const std::string &Path) {
  struct stat St;
  return lstat(Path.c_str(), &St) == 0;
}

}  // namespace

// Must be given errno before another call changes it; the callers that need the value later save
// it first.
std::string ErrnoText(int Error) { return std::strerror(Error); }

std::string DirectoryOf(const std::string &Path) {
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// The checks run on the open descriptor, not on the path, so the file cannot be exchanged between
// check and use. O_NONBLOCK keeps the open from waiting for a FIFO's other end, and O_NOFOLLOW
// concerns the last path component only. The mode matters just when Flags hold O_CREAT. The caller
// owns the returned descriptor.
int OpenRegular(const std::string &Path, int Flags, std::string *Error) {
  const int Fd = open(Path.c_str(), Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (Fd < 0) {
    // Building the message may change errno, and callers tell an absent file (ENOENT) from other
    // failures by it.
    const int Saved = errno;
    *Error = errno == ELOOP ? "is a symbolic link (not followed)" : ErrnoText(errno);
    errno = Saved;
    return -1;
  }
  struct stat St;
  if (fstat(Fd, &St) != 0) {
    *Error = ErrnoText(errno);
    close(Fd);
    return -1;
  }
  if (!S_ISREG(St.st_mode)) {
    *Error = S_ISFIFO(St.st_mode) ? "is a FIFO, not a regular file" : "is not a regular file";
    close(Fd);
    // No system call failed here, so errno is set by hand; a leftover ENOENT would make ReadLines
    // take a FIFO or a device for an absent file.
    errno = EINVAL;
    return -1;
  }
  return Fd;
}

// Creates and changes nothing: an absent file passes on the strength of its directory alone. The
// directory must be writable even when the file exists, because rotation renames files and writes
// a temporary one there.
bool CheckWritable(const std::string &Path, const char *What, std::string *Error) {
  const std::string Directory = DirectoryOf(Path);
  struct stat St;
  if (stat(Directory.c_str(), &St) != 0) {
    *Error = std::string(What) + " " + Path + ": directory " + Directory + ": " + ErrnoText(errno);
    return false;
  }
  if (!S_ISDIR(St.st_mode)) {
    *Error = std::string(What) + " " + Path + ": " + Directory + " is not a directory";
    return false;
  }
  if (access(Directory.c_str(), W_OK | X_OK) != 0) {
    *Error = std::string(What) + " " + Path + ": directory " + Directory + " is not writable: " + ErrnoText(errno);
    return false;
  }
  // lstat looks at a link itself, so even a dangling link is reported as a link and not taken for
  // an absent file.
  if (lstat(Path.c_str(), &St) != 0) {
    if (errno == ENOENT) return true;
    *Error = std::string(What) + " " + Path + ": " + ErrnoText(errno);
    return false;
  }
  std::string Why;
  if (S_ISLNK(St.st_mode)) {
    Why = "is a symbolic link (not followed)";
  } else if (S_ISFIFO(St.st_mode)) {
    Why = "is a FIFO, not a regular file";
  } else if (!S_ISREG(St.st_mode)) {
    Why = "is not a regular file";
  } else {
    // Without O_CREAT and O_TRUNC this open only tests the permission; the content stays as it is.
    const int Fd = OpenRegular(Path, O_WRONLY | O_APPEND, &Why);
    if (Fd >= 0) {
      close(Fd);
      return true;
    }
  }
  *Error = std::string(What) + " " + Path + " " + Why;
  return false;
}

bool WriteAll(int Fd, const std::string &Text) {
  // A short write is followed by another, which tells why (EFBIG, ENOSPC).
  for (size_t Done = 0; Done < Text.size();) {
    const ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return false;
    // A write of zero bytes sets no errno and would keep this loop turning, so it is reported as a
    // full disk.
    if (N == 0) {
      errno = ENOSPC;
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  return true;
}

// The order carries the guarantee: the temporary file is complete and flushed before rename puts
// it in place, so after a crash Path holds either the old content or the new, not a part. The
// temporary file lies in the same directory because rename cannot cross file systems.
bool ReplaceFile(const std::string &Path, const std::string &Text, std::string *Error) {
  const std::string Temporary = Path + ".tmp";
  const int Fd = OpenRegular(Temporary, O_WRONLY | O_CREAT | O_TRUNC, Error);
  bool Saved = Fd >= 0;
  if (Saved) {
    Saved = WriteAll(Fd, Text) && fsync(Fd) == 0;
    *Error = ErrnoText(errno);
    // close comes first in the condition so the descriptor is released even when the write has
    // failed.
    Saved = close(Fd) == 0 && Saved;
  }
  if (Saved && rename(Temporary.c_str(), Path.c_str()) != 0) {
    Saved = false;
    *Error = ErrnoText(errno);
  }
  if (!Saved) {
    unlink(Temporary.c_str());
    return false;
  }
  // The rename is itself a change to the directory and needs its own flush to outlast a power
  // loss. By now the new content is in place, so a failure here does not turn the result into
  // false.
  const int Directory = open(DirectoryOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Directory >= 0) {
    fsync(Directory);
    close(Directory);
  }
  return true;
}

LogFile::LogFile(std::string Path, uint64_t MaxSize, unsigned Keep, std::string What,
                 std::function<void(const std::string &)> Say)
    : mPath(std::move(Path)), mMaxSize(MaxSize), mKeep(Keep), mWhat(std::move(What)), mSay(std::move(Say)) {}

// Files fill from .1 upwards, so the one with the highest number exists only once all are in use.
// With log-keep=0 the answer is always false, though a rotation may then drop entries too.
bool LogFile::Full() const { return mKeep > 0 && Exists(mPath + "." + std::to_string(mKeep)); }

// To be called before the first Append: a leftover part of a line would otherwise run together
// with the next entry. LastId lets the caller carry on from the last entry's Id.
bool LogFile::Start(std::string *LastId, std::string *Error) {
  LastId->clear();
  if (!CheckWritable(mPath, mWhat.c_str(), Error)) return false;
  // The newest entry: the log's last line, or the newest rotated file's
  // when the log is empty or gone. Only the log itself is mended; a rotated
  // file is only read.
  for (const std::string &Path : {mPath, mPath + ".1"}) {
    const bool Live = Path == mPath;
    std::string Why;
    const int Fd = OpenRegular(Path, Live ? O_RDWR : O_RDONLY, &Why);
    if (Fd < 0) {
      // An absent log is a normal first start; one that exists but cannot be opened stops the
      // start.
      if (Live && Exists(Path)) {
        *Error = mWhat + " " + Path + " " + Why;
        return false;
      }
      continue;  // absent, or a rotated file that is not ours to read
    }
    struct stat St;
    if (fstat(Fd, &St) != 0) {
      *Error = mWhat + " " + Path + ": " + ErrnoText(errno);
      close(Fd);
      return false;
    }
    // Only the end is read, so start-up time does not grow with the log. A file of 100000 bytes is
    // read from 100000 - 65536 = 34464; a shorter one from 0.
    const off_t From = std::max<off_t>(0, St.st_size - kTailBytes);
    std::string Tail(static_cast<size_t>(St.st_size - From), '\0');
    const ssize_t Got = pread(Fd, Tail.data(), Tail.size(), From);
    if (Got != static_cast<ssize_t>(Tail.size())) {
      *Error = mWhat + " " + Path + ": cannot read its end: " + ErrnoText(errno);
      close(Fd);
      return false;
    }
    if (!Tail.empty() && Tail.back() != '\n') {
      // A line cut short by a crash mid-write: cut it off.
      const size_t LastEnd = Tail.rfind('\n');
      if (LastEnd == std::string::npos && From != 0) {
        *Error = mWhat + " " + Path + ": its last 64 KiB hold no line end; not a log of this receiver?";
        close(Fd);
        return false;
      }
      // Keep is the file size up to and including the last line end. With From 0 and a tail of
      // "abc\nde", LastEnd is 3 and Keep 4, so the two bytes "de" go. With no line end at all From
      // is 0 here, and the whole file is one unfinished line.
      const off_t Keep = LastEnd == std::string::npos ? From : From + static_cast<off_t>(LastEnd) + 1;
      if (Live) {
        if (ftruncate(Fd, Keep) != 0) {
          *Error = mWhat + " " + Path + ": cannot cut off its unfinished last line: " + ErrnoText(errno);
          close(Fd);
          return false;
        }
        mSay(mWhat + " " + Path + ": cut off an unfinished last line of " + std::to_string(St.st_size - Keep) +
             " bytes");
      }
      Tail.resize(static_cast<size_t>(Keep - From));
    }
    close(Fd);
    // Nothing whole is left in this file, so the loop goes on to the newest rotated one.
    if (Tail.empty()) continue;
    // The final newline must go first, or rfind would find it instead of the end of the line
    // before.
    Tail.pop_back();
    const size_t Start = Tail.rfind('\n');
    *LastId = FieldOf(Start == std::string::npos ? Tail : Tail.substr(Start + 1), "Id");
    break;
  }
  return true;
}

// Joins Older and Newer into Older's name, or shrinks Newer in place when Older is "", dropping
// entries until the rest fits Target. Newer is not removed after a join; that is left to Rotate.
// Dropped is set only once the result is on disk, and is left alone on failure.
bool LogFile::Merge(const std::string &Older, const std::string &Newer, uint64_t Target, DroppedEntries *Dropped) {
  std::vector<std::string> Lines;
  std::string Why;
  if ((!Older.empty() && !ReadLines(Older, &Lines, &Why)) || !ReadLines(Newer, &Lines, &Why)) {
    mSay(mWhat + " rotation: cannot read " + (Older.empty() ? Newer : Older + " and " + Newer) + ": " + Why);
    return false;
  }
  uint64_t Size = 0;
  // The 1 is the newline that ReadLines took off.
  for (const std::string &Line : Lines) Size += Line.size() + 1;
  // Least severe first, oldest first within a severity.
  std::vector<size_t> Order(Lines.size());
  for (size_t I = 0; I < Order.size(); I++) Order[I] = I;
  std::stable_sort(Order.begin(), Order.end(), [&](size_t A, size_t B) { return Rank(Lines[A]) < Rank(Lines[B]); });
  std::vector<bool> Drop(Lines.size(), false);
  DroppedEntries Now;
  size_t First = Lines.size(), Last = 0;
  // Stops as soon as the rest fits. With Target 100 and lines of 40 (OK), 60 (Critical) and 50
  // (OK) bytes, the total of 150 falls to 110, then to 60, and the Critical line stays. Critical
  // entries go too when nothing milder is left.
  for (size_t I = 0; I < Order.size() && Size > Target; I++) {
    const size_t At = Order[I];
    Drop[At] = true;
    Size -= Lines[At].size() + 1;
    Now.Count++;
    Now.Critical += Rank(Lines[At]) == kRankCritical;
    // First and Last are positions in the file, not in the drop order. They bound the dropped
    // entries, but kept ones may lie between them.
    First = std::min(First, At);
    Last = std::max(Last, At);
  }
  std::string Kept;
  // Goes by file position, not by Order, so the kept entries stay in time order.
  for (size_t I = 0; I < Lines.size(); I++)
    if (!Drop[I]) Kept += Lines[I] + "\n";
  const std::string Into = Older.empty() ? Newer : Older;
  if (!ReplaceFile(Into, Kept, &Why)) {
    mSay(mWhat + " rotation: cannot write " + Into + ": " + Why);
    return false;
  }
  if (Now.Count > 0) {
    Now.FirstId = FieldOf(Lines[First], "Id");
    Now.LastId = FieldOf(Lines[Last], "Id");
    mSay(mWhat + " " + mPath + " at its bound (log-max-size=" + std::to_string(mMaxSize) + ", log-keep=" +
         std::to_string(mKeep) + "): dropped " + std::to_string(Now.Count) + " entries (" +
         std::to_string(Now.Critical) + " Critical), entries " + Now.FirstId + " to " + Now.LastId +
         ", the least severe and oldest first");
  }
  *Dropped = Now;
  return true;
}

// Makes room by moving the log away or shrinking it. Failures are only reported through mSay:
// Append then opens whatever stands at mPath and writes its line regardless.
void LogFile::Rotate(DroppedEntries *Dropped) {
  if (mKeep == 0) {
    // One file only: it keeps the more severe half of itself.
    if (Merge("", mPath, mMaxSize / 2, Dropped)) return;
    if (unlink(mPath.c_str()) == 0) mSay(mWhat + " " + mPath + ": removed whole to start anew (log-keep=0)");
    return;
  }
  const std::string Oldest = mPath + "." + std::to_string(mKeep);
  bool Merged = false;
  if (Exists(Oldest)) {
    // Every kept file is in use: the two oldest become one, so the oldest
    // file's Critical entries outlive newer Warning ones.
    const std::string Newer = mKeep == 1 ? mPath : mPath + "." + std::to_string(mKeep - 1);
    Merged = Merge(Oldest, Newer, mMaxSize, Dropped);
    if (!Merged) mSay(mWhat + " rotation: " + Oldest + " dropped whole instead");
    if (Merged && mKeep == 1) {
      // The log's entries are now in LOG.1; left in place, they would be there twice.
      unlink(mPath.c_str());
      return;
    }
  }
  // The logrotate manner: LOG.N-1 -> LOG.N, ..., LOG -> LOG.1.
  for (unsigned N = Merged ? mKeep - 1 : mKeep; N > 1; N--) {
    const std::string From = mPath + "." + std::to_string(N - 1), To = mPath + "." + std::to_string(N);
    // ENOENT is normal until enough rotations have filled all the numbers.
    if (rename(From.c_str(), To.c_str()) != 0 && errno != ENOENT) {
      mSay(mWhat + " rotation: cannot rename " + From + " to " + To + ": " + ErrnoText(errno));
    }
  }
  if (rename(mPath.c_str(), (mPath + ".1").c_str()) != 0) {
    mSay(mWhat + " rotation: cannot rename " + mPath + " to " + mPath + ".1: " + ErrnoText(errno));
    return;
  }
  mSay(mWhat + " " + mPath + " reached log-max-size=" + std::to_string(mMaxSize) + ": rotated to " + mPath +
       ".1, keeping " + std::to_string(mKeep));
}

// On false the line is not in the log, unless the message says that cutting back failed. Dropped
// may be filled even then, because the rotation comes before the write.
bool LogFile::Append(const std::string &Line, DroppedEntries *Dropped) {
  *Dropped = DroppedEntries();
  const std::string Whole = Line + "\n";
  std::string Why;
  struct stat St;
  int Fd = -1;
  // The first round may rotate, which moves or replaces the file, so the second opens it anew. The
  // second always accepts: a failed rotation costs the bound, not the entry.
  for (int Round = 0; Round < 2; Round++) {
    Fd = OpenRegular(mPath, O_WRONLY | O_APPEND | O_CREAT, &Why);
    if (Fd < 0 || fstat(Fd, &St) != 0) {
      mSay(mWhat + " " + mPath + " cannot be opened: " + Why);
      if (Fd >= 0) close(Fd);
      return false;
    }
    // An empty file takes a line of any length, as rotating it would gain nothing.
    if (Round == 1 || St.st_size == 0 || static_cast<uint64_t>(St.st_size) + Whole.size() <= mMaxSize) break;
    close(Fd);
    Rotate(Dropped);
  }
  // The file holds whole lines up to St.st_size; a write that does not
  // complete, or does not reach the disk, is cut back to there.
  const bool Written = WriteAll(Fd, Whole);
  // Saved because the later calls may overwrite errno before the message is built.
  const int WriteErrno = errno;
  const bool Synced = Written && fdatasync(Fd) == 0;
  const int SyncErrno = errno;
  if (!Synced) {
    // St.st_size was taken before the write, so this is right only while nobody else appends to
    // the file.
    const bool CutBack = ftruncate(Fd, St.st_size) == 0;
    mSay(mWhat + " " + mPath + " write failed (" + ErrnoText(Written ? SyncErrno : WriteErrno) + "): " +
         (CutBack ? "cut back to its last whole line" : "could NOT cut back its last line: " + ErrnoText(errno)));
  }
  close(Fd);
  return Synced;
}

}  // namespace bmcreceiver
