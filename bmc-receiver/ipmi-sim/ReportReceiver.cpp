// SPDX-License-Identifier: BSD-2-Clause-Patent
// One report through the BMC: checks, refusal, SEL record, event log with
// rotation, numbering that survives rotation and restarts.
#include "ReportReceiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmc-report/LogEntry.h"
#include "bmc-report/ReportDecoder.h"

namespace bmcreceiver {

namespace {

// How far back from the end start-up looks for the last line: many times
// the longest line.
constexpr off_t kTailBytes = 64 * 1024;

std::string ErrnoText(int Error) { return std::strerror(Error); }

std::string DirectoryOf(const std::string &Path) {
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// Opens a file the receiver keeps without following a symbolic link and
// without waiting on a FIFO, and makes sure it is a regular file.
int OpenRegular(const std::string &Path, int Flags, std::string *Error) {
  const int Fd = open(Path.c_str(), Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (Fd < 0) {
    *Error = errno == ELOOP ? "is a symbolic link (not followed)" : ErrnoText(errno);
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
    return -1;
  }
  return Fd;
}

// A file the receiver writes: its directory exists and is writable, the
// file is a regular one or absent.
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
    const int Fd = OpenRegular(Path, O_WRONLY | O_APPEND, &Why);
    if (Fd >= 0) {
      close(Fd);
      return true;
    }
  }
  *Error = std::string(What) + " " + Path + " " + Why;
  return false;
}

// The number in a line's "Id" (0 when it has none).
uint32_t IdOf(const std::string &Line) {
  const char kKey[] = "\"Id\":\"";
  const size_t At = Line.find(kKey);
  if (At == std::string::npos) return 0;
  return static_cast<uint32_t>(std::strtoul(Line.c_str() + At + sizeof(kKey) - 1, nullptr, 10));
}

// All of Text, or false with errno from the write that failed (a short
// write is followed by another, which tells why: EFBIG, ENOSPC).
bool WriteAll(int Fd, const std::string &Text) {
  for (size_t Done = 0; Done < Text.size();) {
    const ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return false;
    if (N == 0) {
      errno = ENOSPC;
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  return true;
}

std::string CodeText(uint8_t Code) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "0x%02X", Code);
  return Text;
}

}  // namespace

ReportReceiver::ReportReceiver(const ReceiverOptions &Options)
    : mOptions(Options), mRefusalsLeft(Options.Refusals) {}

void ReportReceiver::Say(const std::string &Text) const {
  if (mDiagnostics) mDiagnostics(Text);
}

void PrintOnStderr(const std::string &Text) {
  std::fprintf(stderr, "corvane receiver: %s\n", Text.c_str());
  std::fflush(stderr);
}

bool ReportReceiver::Start(std::string *Error) {
  uint32_t LastId = 0;
  if (!mOptions.LogPath.empty()) {
    if (!CheckWritable(mOptions.LogPath, "log", Error)) return false;
    // The newest entry: the log's last line, or the newest rotated file's
    // when the log is empty or gone. Only the log itself is mended; a
    // rotated file is only read.
    for (const std::string &Path : {mOptions.LogPath, mOptions.LogPath + ".1"}) {
      const bool Live = Path == mOptions.LogPath;
      std::string Why;
      const int Fd = OpenRegular(Path, Live ? O_RDWR : O_RDONLY, &Why);
      if (Fd < 0) {
        struct stat St;
        if (Live && lstat(Path.c_str(), &St) == 0) {
          *Error = "log " + Path + " " + Why;
          return false;
        }
        continue;  // absent, or a rotated file that is not ours to read
      }
      struct stat St;
      if (fstat(Fd, &St) != 0) {
        *Error = "log " + Path + ": " + ErrnoText(errno);
        close(Fd);
        return false;
      }
      const off_t From = std::max<off_t>(0, St.st_size - kTailBytes);
      std::string Tail(static_cast<size_t>(St.st_size - From), '\0');
      const ssize_t Got = pread(Fd, Tail.data(), Tail.size(), From);
      if (Got != static_cast<ssize_t>(Tail.size())) {
        *Error = "log " + Path + ": cannot read its end: " + ErrnoText(errno);
        close(Fd);
        return false;
      }
      if (!Tail.empty() && Tail.back() != '\n') {
        // A line cut short by a crash mid-write: cut it off.
        const size_t LastEnd = Tail.rfind('\n');
        if (LastEnd == std::string::npos && From != 0) {
          *Error = "log " + Path + ": its last 64 KiB hold no line end; not an event log of this receiver?";
          close(Fd);
          return false;
        }
        const off_t Keep = LastEnd == std::string::npos ? From : From + static_cast<off_t>(LastEnd) + 1;
        if (Live) {
          if (ftruncate(Fd, Keep) != 0) {
            *Error = "log " + Path + ": cannot cut off its unfinished last line: " + ErrnoText(errno);
            close(Fd);
            return false;
          }
          Say("log " + Path + ": cut off an unfinished last line of " + std::to_string(St.st_size - Keep) + " bytes");
        }
        Tail.resize(static_cast<size_t>(Keep - From));
      }
      close(Fd);
      if (Tail.empty()) continue;
      Tail.pop_back();
      const size_t Start = Tail.rfind('\n');
      LastId = IdOf(Start == std::string::npos ? Tail : Tail.substr(Start + 1));
      break;
    }
  }
  uint32_t Counter = 0;
  if (!mOptions.IdFile.empty()) {
    if (!CheckWritable(mOptions.IdFile, "id-file", Error)) return false;
    std::string Why;
    const int Fd = OpenRegular(mOptions.IdFile, O_RDONLY, &Why);
    if (Fd >= 0) {
      char Text[32] = {};
      const ssize_t Got = read(Fd, Text, sizeof(Text) - 1);
      close(Fd);
      char *End = nullptr;
      const unsigned long Value = std::strtoul(Text, &End, 10);
      if (Got <= 0 || End == Text || (*End != '\n' && *End != 0) || Value == 0 || Value > UINT32_MAX) {
        *Error = "id-file " + mOptions.IdFile + " does not hold the next entry number";
        return false;
      }
      Counter = static_cast<uint32_t>(Value);
    }
  }
  mNextId = std::max<uint32_t>({1, Counter, LastId + 1});
  return true;
}

void ReportReceiver::Rotate() {
  const std::string &Log = mOptions.LogPath;
  if (mOptions.LogKeep == 0) {
    if (unlink(Log.c_str()) != 0) {
      Say("log " + Log + ": cannot remove it to start anew: " + ErrnoText(errno));
    } else {
      Say("log " + Log + " reached log-max-size=" + std::to_string(mOptions.LogMaxSize) + ": removed (log-keep=0)");
    }
    return;
  }
  // The logrotate manner: LOG.N-1 -> LOG.N (dropping the oldest), ..., LOG -> LOG.1.
  for (unsigned N = mOptions.LogKeep; N > 1; N--) {
    const std::string From = Log + "." + std::to_string(N - 1), To = Log + "." + std::to_string(N);
    if (rename(From.c_str(), To.c_str()) != 0 && errno != ENOENT) {
      Say("log rotation: cannot rename " + From + " to " + To + ": " + ErrnoText(errno));
    }
  }
  if (rename(Log.c_str(), (Log + ".1").c_str()) != 0) {
    Say("log rotation: cannot rename " + Log + " to " + Log + ".1: " + ErrnoText(errno));
    return;
  }
  Say("log " + Log + " reached log-max-size=" + std::to_string(mOptions.LogMaxSize) + ": rotated to " + Log +
      ".1, keeping " + std::to_string(mOptions.LogKeep));
}

bool ReportReceiver::AppendToLog(const std::string &Line) {
  const std::string Whole = Line + "\n";
  const std::string &Log = mOptions.LogPath;
  std::string Why;
  struct stat St;
  int Fd = -1;
  for (int Round = 0; Round < 2; Round++) {
    Fd = OpenRegular(Log, O_WRONLY | O_APPEND | O_CREAT, &Why);
    if (Fd < 0 || fstat(Fd, &St) != 0) {
      Say("log " + Log + " cannot be opened: " + Why);
      if (Fd >= 0) close(Fd);
      return false;
    }
    if (Round == 1 || St.st_size == 0 || static_cast<uint64_t>(St.st_size) + Whole.size() <= mOptions.LogMaxSize) break;
    close(Fd);
    Rotate();
  }
  // The file holds whole lines up to St.st_size; a write that does not
  // complete, or does not reach the disk, is cut back to there.
  const bool Written = WriteAll(Fd, Whole);
  const int WriteErrno = errno;
  const bool Synced = Written && fdatasync(Fd) == 0;
  const int SyncErrno = errno;
  if (!Synced) {
    const bool CutBack = ftruncate(Fd, St.st_size) == 0;
    Say("log " + Log + " write failed (" + ErrnoText(Written ? SyncErrno : WriteErrno) + "): " +
        (CutBack ? "cut back to its last whole line" : "could NOT cut back its last line: " + ErrnoText(errno)));
  }
  close(Fd);
  return Synced;
}

void ReportReceiver::SaveCounter() {
  if (mOptions.IdFile.empty()) return;
  // Write beside, flush, rename over: the counter is the old one or the new one.
  const std::string Temporary = mOptions.IdFile + ".tmp";
  std::string Why;
  const int Fd = OpenRegular(Temporary, O_WRONLY | O_CREAT | O_TRUNC, &Why);
  bool Saved = Fd >= 0;
  if (Saved) {
    Saved = WriteAll(Fd, std::to_string(mNextId) + "\n") && fsync(Fd) == 0;
    Why = ErrnoText(errno);
    Saved = close(Fd) == 0 && Saved;
  }
  if (Saved && rename(Temporary.c_str(), mOptions.IdFile.c_str()) != 0) {
    Saved = false;
    Why = ErrnoText(errno);
  }
  if (!Saved) {
    unlink(Temporary.c_str());
    Say("id-file " + mOptions.IdFile + " not saved (" + Why + "): a restart may not know entry " +
        std::to_string(mNextId - 1) + " was given");
    return;
  }
  const int Directory = open(DirectoryOf(mOptions.IdFile).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Directory >= 0) {
    fsync(Directory);
    close(Directory);
  }
}

ReceiveOutcome ReportReceiver::Receive(const uint8_t *Data, size_t Length, std::time_t Now, SelStore *Sel) {
  ReceiveOutcome Out;
  bmcreport::DecodedReport Report;
  bmcreport::DecodeReport(Data, Length, &Report);
  Out.Problems = Report.Problems;
  Out.Completion = bmcreport::CompletionFor(Report.Problems);
  if (Out.Completion != bmcreport::kCompletionOk) {
    // Malformed: answered as such whatever refusals are left, and none used up.
    std::string Why;
    for (uint32_t Bit = 1; Bit != 0; Bit <<= 1) {
      if ((Report.Problems & Bit & bmcreport::kRefusingProblems) != 0) {
        Why += (Why.empty() ? "" : "; ") + std::string(bmcreport::ProblemText(Bit));
      }
    }
    Say("refused a " + std::to_string(Length) + "-byte report with " + CodeText(Out.Completion) + ": " + Why);
    return Out;
  }
  if (mRefusalsLeft > 0) {
    mRefusalsLeft--;
    Say("refused a report with " + CodeText(mOptions.RefuseCode) + " as told (refuse=" + std::to_string(mOptions.Refusals) +
        ", " + std::to_string(mRefusalsLeft) + " left)");
    Out.Completion = mOptions.RefuseCode;
    return Out;
  }

  bmcreport::BuildSelEvent(Report, Out.Event);
  uint16_t RecordId = static_cast<uint16_t>(mNextId);
  const bool InSel = Sel == nullptr || Sel->Add(Out.Event, &RecordId);
  // The entry's number is the next one whose low 16 bits are the SEL
  // record's number, so an operator finds one from the other; while the
  // SEL and the log go in step (the usual case) that is the next number.
  uint32_t Id = mNextId;
  if (InSel) Id += static_cast<uint16_t>(RecordId - static_cast<uint16_t>(mNextId));
  if (!InSel && !mSelFullTold) {
    Say("SEL is full: report " + std::to_string(Id) + " and the ones after it are " +
        (mOptions.LogPath.empty() ? "refused with 0xC4 (no log)" : "in the event log only") +
        " until the SEL is cleared (ipmitool sel clear)");
  }
  mSelFullTold = !InSel;

  if (!mOptions.LogPath.empty()) {
    bmcreport::EntryContext Context;
    Context.LogService = mOptions.LogService;
    Context.SelRecorded = InSel;
    Context.SelRecordId = RecordId;
    Out.Logged = AppendToLog(bmcreport::FormatLogEntry(Report, Id, Now, Context));
  }
  if (!Out.Logged && !InSel) {
    Out.Completion = mOptions.LogPath.empty() ? kCompletionOutOfSpace : kCompletionUnspecified;
    Say(std::string("report stored nowhere (") + (mOptions.LogPath.empty() ? "SEL full" : "log and SEL full") +
        "): answered " + CodeText(Out.Completion) + " so the host sends it again");
    return Out;
  }
  if (!mOptions.LogPath.empty() && !Out.Logged) {
    char Record[8];
    std::snprintf(Record, sizeof(Record), "0x%04x", RecordId);
    Say("report " + std::to_string(Id) + " is in the SEL only (record " + Record + "): its log line failed");
  }
  Out.Store = InSel;
  Out.Id = Id;
  mNextId = Id + 1;
  SaveCounter();
  return Out;
}

}  // namespace bmcreceiver
