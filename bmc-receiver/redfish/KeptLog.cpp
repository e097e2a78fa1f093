// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "KeptLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace redfish {

namespace {

// Reads a JSON-lines log and its rotated files into a snapshot that is used without a lock. Read
// takes the mutex and calls ReadFiles, which lists the names, loads each file and then checks that
// nothing moved meanwhile. Load reuses the cached lines of an unchanged file, parses only the tail
// of one that has grown and reads others whole. The cache is keyed by device and inode, so a
// renamed file keeps its lines, and snapshots share those lines through shared_ptr after the cache
// has moved on.
int64_t ModifiedNs(const struct stat &S) { return int64_t(S.st_mtim.tv_sec) * 1000000000 + S.st_mtim.tv_nsec; }

// Size and time are compared too, because an inode stays the same when its file is appended to or
// rewritten.
bool SameFile(const FileLines &F, const struct stat &S) {
  return F.Device == S.st_dev && F.Inode == S.st_ino && F.Size == S.st_size && F.ModifiedNs == ModifiedNs(S);
}

// "N" of "PATH.N": digits only, so PATH.state, PATH.next-id and the like
// are not taken for rotated logs.
bool RotationNumber(const std::string &Name, const std::string &Base, unsigned long *Number) {
  if (Name.size() <= Base.size() + 1 || Name.compare(0, Base.size(), Base) != 0 || Name[Base.size()] != '.')
    return false;
  const std::string Digits = Name.substr(Base.size() + 1);
  // Six digits keep stoul from overflowing. A leading zero is refused because FileNames rebuilds
  // the name from the number: "log.01" would become "log.1".
  if (Digits.size() > 6 || Digits.find_first_not_of("0123456789") != std::string::npos || Digits[0] == '0')
    return false;
  *Number = std::stoul(Digits);
  return true;
}

}  // namespace

const LogLine &LogSnapshot::At(size_t Index) const {
  for (const auto &F : Files) {
    if (Index < F->Lines.size()) return F->Lines[Index];
    Index -= F->Lines.size();
  }
  static const LogLine None;
  return None;
}

const LogLine *LogSnapshot::Find(const std::string &Id) const {
  // The newest file is searched first. The pointer returned leads into a file's lines, so it is
  // good only while something holds that file, such as this snapshot.
  for (auto F = Files.rbegin(); F != Files.rend(); ++F) {
    auto Found = (*F)->ById.find(Id);
    if (Found != (*F)->ById.end()) return &(*F)->Lines[Found->second];
  }
  return nullptr;
}

KeptLog::KeptLog(std::string Path, std::string What, std::ostream &Errors)
    : mPath(std::move(Path)), mWhat(std::move(What)), mErrors(Errors) {}

std::vector<std::string> KeptLog::FileNames(std::string *Error) const {
  const size_t Slash = mPath.rfind('/');
  // A bare name is looked for in ".", "/log" in "/" and "/var/log/x" in "/var/log".
  const std::string Directory = Slash == std::string::npos ? "." : (Slash == 0 ? "/" : mPath.substr(0, Slash));
  const std::string Base = Slash == std::string::npos ? mPath : mPath.substr(Slash + 1);
  std::vector<std::pair<unsigned long, std::string>> Rotated;
  DIR *D = opendir(Directory.c_str());
  if (D == nullptr) {
    *Error = mWhat + " directory " + Directory + ": " + std::strerror(errno);
    return {};
  }
  while (const dirent *E = readdir(D)) {
    unsigned long Number = 0;
    if (RotationNumber(E->d_name, Base, &Number)) Rotated.emplace_back(Number, mPath + "." + std::to_string(Number));
  }
  closedir(D);
  std::sort(Rotated.begin(), Rotated.end(), [](const auto &A, const auto &B) { return A.first > B.first; });
  std::vector<std::string> Names;
  for (auto &R : Rotated) Names.push_back(std::move(R.second));
  // The current file is listed even when it does not exist; Load then answers null for it without
  // an error.
  Names.push_back(mPath);
  return Names;
}

std::shared_ptr<const FileLines> KeptLog::Load(const std::string &Name, std::string *Error) {
  struct stat S {};
  if (stat(Name.c_str(), &S) != 0) {
    if (errno == ENOENT) return nullptr;  // not written yet, or renamed away meanwhile
    *Error = mWhat + " " + Name + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(S.st_mode)) {
    *Error = mWhat + " " + Name + ": not a regular file";
    return nullptr;
  }
  auto Cached = mCache.find({S.st_dev, S.st_ino});
  if (Cached != mCache.end() && SameFile(*Cached->second, S)) return Cached->second;

  // O_NONBLOCK keeps open from waiting for a writer if the name has become a FIFO since the stat
  // above.
  const int Fd = open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    if (errno == ENOENT) return nullptr;
    *Error = mWhat + " " + Name + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat Opened {};
  if (fstat(Fd, &Opened) != 0 || !S_ISREG(Opened.st_mode) || size_t(Opened.st_size) > kMaxLogFileBytes) {
    *Error = mWhat + " " + Name + (S_ISREG(Opened.st_mode) ? ": larger than 64 MiB" : ": not a regular file");
    close(Fd);
    return nullptr;
  }
  // An append to a file already read is parsed from where the last read
  // ended, so its earlier lines are neither parsed nor reported again.
  auto Lines = std::make_shared<FileLines>();
  off_t From = 0;
  size_t LineNumber = 0;
  if (Cached != mCache.end() && Cached->second->Size < Opened.st_size && Cached->second->Size > 0) {
    char Last = 0;
    // The tail can be parsed alone only if the last read ended at a line's end; otherwise the rest
    // of a half-read line would count as a line of its own, so the file is read from the start.
    if (pread(Fd, &Last, 1, Cached->second->Size - 1) == 1 && Last == '\n') {
      *Lines = *Cached->second;
      From = Lines->Size;
      // Kept and skipped lines together give the position in the file: after 12 kept and 1
      // skipped, the next line is reported as 14.
      LineNumber = Lines->Lines.size() + Lines->Skipped;
    }
  }
  std::string Text(size_t(Opened.st_size - From), '\0');
  size_t Have = 0;
  while (Have < Text.size()) {
    const ssize_t Got = pread(Fd, &Text[Have], Text.size() - Have, From + off_t(Have));
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) {
      *Error = mWhat + " " + Name + ": " + std::strerror(errno);
      close(Fd);
      return nullptr;
    }
    if (Got == 0) break;  // cut back while being read: what was read is what there is
    Have += size_t(Got);
  }
  close(Fd);
  Text.resize(Have);
  Lines->Path = Name;
  Lines->Device = Opened.st_dev;
  Lines->Inode = Opened.st_ino;
  // The size is what was really read, not what fstat said, so after a short read the file no
  // longer compares as unchanged unless it is that short.
  Lines->Size = From + off_t(Have);
  Lines->ModifiedNs = ModifiedNs(Opened);
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    // A last line without a newline is parsed as well.
    if (End == std::string::npos) End = Text.size();
    ++LineNumber;
    std::string Line = Text.substr(Start, End - Start);
    Start = End + 1;
    // The false turns exceptions off: a bad line comes back as a discarded value, tested below.
    const nlohmann::json Entry = nlohmann::json::parse(Line, nullptr, false);
    const char *Problem = nullptr;
    if (Entry.is_discarded()) {
      Problem = "does not parse as JSON";
    } else if (!Entry.is_object() || !Entry.contains("Id") || !Entry["Id"].is_string() ||
               Entry["Id"].get<std::string>().empty()) {
      Problem = "is not a log entry (no \"Id\" string)";
    }
    if (Problem != nullptr) {
      ++Lines->Skipped;
      mErrors << "corvane-redfish: " << mWhat << " " << Name << " line " << LineNumber << " " << Problem
              << ": not served\n"
              << std::flush;
      continue;
    }
    std::string Id = Entry["Id"].get<std::string>();
    // The index is taken before push_back, and a later line with the same Id overwrites it, so
    // Find gets the newest.
    Lines->ById[Id] = Lines->Lines.size();
    Lines->Lines.push_back({std::move(Id), std::move(Line)});
  }
  mCache[{Lines->Device, Lines->Inode}] = Lines;
  return Lines;
}

LogSnapshot KeptLog::Read() {
  std::lock_guard<std::mutex> Guard(mLock);
  LogSnapshot Snapshot = ReadFiles();
  if (Snapshot.Error != mLastError && !Snapshot.Error.empty())
    mErrors << "corvane-redfish: " << Snapshot.Error << ": its entries are answered 500 until it can be read\n"
            << std::flush;
  // Stored on success too, as an empty text, so the same failure is told again if it comes back
  // later.
  mLastError = Snapshot.Error;
  return Snapshot;
}

LogSnapshot KeptLog::ReadFiles() {
  LogSnapshot Snapshot;
  // A rotation between two files' reads would show an entry twice or not at
  // all: the names and files are checked again after reading, and read anew
  // when anything moved.
  for (int Attempt = 0; Attempt < 8; ++Attempt) {
    Snapshot = LogSnapshot();
    std::vector<std::string> Names = FileNames(&Snapshot.Error);
    if (!Snapshot.Error.empty()) return Snapshot;
    std::vector<std::shared_ptr<const FileLines>> Loaded;
    for (const std::string &Name : Names) {
      std::shared_ptr<const FileLines> F = Load(Name, &Snapshot.Error);
      if (!Snapshot.Error.empty()) return Snapshot;
      Loaded.push_back(F);
    }
    std::string Ignored;
    // A listing that fails here returns no names, which cannot equal Names, so it counts as a
    // change.
    bool Steady = FileNames(&Ignored) == Names;
    for (size_t I = 0; Steady && I < Names.size(); ++I) {
      struct stat S {};
      const bool Exists = stat(Names[I].c_str(), &S) == 0;
      // A name that had no file must still have none; one that has appeared since is a change as
      // well.
      Steady = Loaded[I] == nullptr ? !Exists : (Exists && SameFile(*Loaded[I], S));
    }
    if (!Steady && Attempt + 1 < 8) continue;
    if (!Steady) {
      Snapshot.Error = mWhat + " " + mPath + ": its files kept changing while being read";
      return Snapshot;
    }
    std::map<std::pair<dev_t, ino_t>, std::shared_ptr<const FileLines>> Kept;
    for (auto &F : Loaded) {
      if (F == nullptr) continue;
      Kept[{F->Device, F->Inode}] = F;
      Snapshot.Count += F->Lines.size();
      Snapshot.Skipped += F->Skipped;
      Snapshot.Files.push_back(F);
    }
    mCache.swap(Kept);  // files rotated out of the log are forgotten
    return Snapshot;
  }
  return Snapshot;
}

}  // namespace redfish
