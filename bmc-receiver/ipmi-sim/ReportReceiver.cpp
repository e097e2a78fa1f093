// SPDX-License-Identifier: BSD-2-Clause-Patent
// One report through the BMC: checks, refusal, SEL record, event log with
// rotation, numbering that survives rotation and restarts, one boot's
// repeats counted, the receiver's own notices, the syslog copy.
#include "ReportReceiver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bmc-report/LogEntry.h"
#include "bmc-report/ReportDecoder.h"

namespace bmcreceiver {

namespace {

// A group's reports kept for spotting repeats: far more than one boot
// sends; past it a flood's reports are stored as they come.
constexpr size_t kGroupReportsMax = 4096;

// The number of an entry's Id ("17", or a notice's "17.2": 17).
uint32_t NumberOf(const std::string &Id) { return static_cast<uint32_t>(std::strtoul(Id.c_str(), nullptr, 10)); }

// Two hex digits with leading zeros, so 12 gives "0x0C"; the text is four characters and fits the
// buffer with its terminator.
std::string CodeText(uint8_t Code) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "0x%02X", Code);
  return Text;
}

// The process holding a lock, as the lock file names it: "process 123 (ipmi_sim)".
std::string Holder(int Fd) {
  // Zero-filled and read one byte short, so strtol finds a terminator whatever the lock file
  // holds.
  char Text[32] = {};
  const ssize_t Got = pread(Fd, Text, sizeof(Text) - 1, 0);
  const long Pid = Got > 0 ? std::strtol(Text, nullptr, 10) : 0;
  // An empty or unreadable lock file gives 0 here. That also covers a holder that has the lock but
  // has not yet written its id.
  if (Pid <= 0) return "another process";
  std::ifstream Comm("/proc/" + std::to_string(Pid) + "/comm");
  std::string Name;
  std::getline(Comm, Name);
  return "process " + std::to_string(Pid) + (Name.empty() ? "" : " (" + Name + ")");
}

}  // namespace

// Opens nothing; files, lock and socket wait for Start. The refusals are counted down in
// mRefusalsLeft while mOptions.Refusals keeps the configured number, because the diagnostic in
// Receive prints both.
ReportReceiver::ReportReceiver(const ReceiverOptions &Options)
    : mOptions(Options), mRefusalsLeft(Options.Refusals) {}

// Closing the descriptor lets go of the flock. The ".lock" file stays on disk; its presence alone
// does not block the next receiver.
ReportReceiver::~ReportReceiver() {
  if (mLockFd >= 0) close(mLockFd);
}

void ReportReceiver::Say(const std::string &Text) const {
  if (mDiagnostics) mDiagnostics(Text);
}

void PrintOnStderr(const std::string &Text) {
  std::fprintf(stderr, "corvane receiver: %s\n", Text.c_str());
  std::fflush(stderr);
}

// The log's path names the lock when there is a log, else the counter's. The lock is an flock on
// the open descriptor, so the kernel drops it when the process ends, even by a crash.
bool ReportReceiver::TakeLock(std::string *Error) {
  const std::string &Owned = mOptions.LogPath.empty() ? mOptions.IdFile : mOptions.LogPath;
  // With neither path there is no log or counter to guard.
  if (Owned.empty()) return true;
  const std::string Path = Owned + ".lock";
  std::string Why;
  // Opened without O_TRUNC: at this point another receiver may hold the lock, and its process id
  // must remain readable for Holder.
  const int Fd = OpenRegular(Path, O_RDWR | O_CREAT, &Why);
  if (Fd < 0) {
    *Error = "lock " + Path + " " + Why;
    return false;
  }
  // LOCK_NB makes a second receiver fail at once with a message instead of hanging in Start.
  if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    *Error = (mOptions.LogPath.empty() ? "id-file " : "log ") + Owned + " is in use by another receiver: " +
             Holder(Fd) + " holds " + Path;
    close(Fd);
    return false;
  }
  const std::string Pid = std::to_string(getpid()) + "\n";
  // Written once the lock is ours. A failure is told but not fatal, since the flock does the
  // guarding and the id merely lets a refused receiver name this process.
  if (ftruncate(Fd, 0) != 0 || pwrite(Fd, Pid.data(), Pid.size(), 0) != static_cast<ssize_t>(Pid.size())) {
    Say("lock " + Path + ": cannot write this process's id into it: " + ErrnoText(errno));
  }
  // From here the destructor owns the descriptor; the refusing path above closes its own.
  mLockFd = Fd;
  return true;
}

// Restores what the log cannot tell: drop totals, the SEL's full episode and repeats not yet
// written. Absent keys fall back to zero or false. The group's own id is not read back, because
// Start closes that group straight away.
bool ReportReceiver::ReadState(std::string *Error) {
  std::string Why;
  const int Fd = OpenRegular(mStatePath, O_RDONLY, &Why);
  if (Fd < 0) {
    // No state file yet is a first start, not an error. This relies on errno still being the one
    // from the failed open.
    if (errno == ENOENT) return true;
    *Error = "state " + mStatePath + " " + Why;
    return false;
  }
  std::string Text;
  char Chunk[4096];
  for (ssize_t N; (N = read(Fd, Chunk, sizeof Chunk)) > 0;) Text.append(Chunk, static_cast<size_t>(N));
  close(Fd);
  // The false argument turns parse exceptions off; bad text comes back as a discarded value,
  // tested next.
  const nlohmann::json State = nlohmann::json::parse(Text, nullptr, false);
  if (State.is_discarded() || !State.is_object()) {
    // Replaced whole on every change, so only a hand edit leaves it so.
    Say("state " + mStatePath + " is not the receiver's JSON: started afresh (the drop totals begin at 0)");
    return true;
  }
  const nlohmann::json Log = State.value("EventLog", nlohmann::json::object());
  mDroppedTotal = Log.value("DroppedEntries", 0ull);
  const nlohmann::json Sel = State.value("SEL", nlohmann::json::object());
  mSelFull = Sel.value("Full", false);
  mSelLogDropped = State.value("SelLog", nlohmann::json::object()).value("DroppedEntries", 0ull);
  // Times are restored from the seconds fields; the ISO 8601 texts beside them are not read back.
  mLastDropped = Log.value("LastDroppedSeconds", static_cast<std::time_t>(0));
  mSelFullSince = Sel.value("FullSinceSeconds", static_cast<std::time_t>(0));
  const nlohmann::json Pending = State.value("Group", nlohmann::json::object()).value("PendingRepeats", nlohmann::json::object());
  // JSON keys are strings, so NumberOf turns them back into entry numbers: {"17": 3} becomes
  // mRepeats[17] = 3, three repeats of entry 17. Values that are not unsigned numbers are passed
  // over.
  for (const auto &Item : Pending.items())
    if (Item.value().is_number_unsigned()) mRepeats[NumberOf(Item.key())] = Item.value().get<uint32_t>();
  return true;
}

// Builds the whole state and replaces the file with it. The result matters to Receive, which
// merges a repeat only if its count was saved; other callers go on regardless.
bool ReportReceiver::SaveState() {
  // Without a log there is no state file. Answering true lets repeats still be merged, counted in
  // memory alone.
  if (mStatePath.empty()) return true;
  nlohmann::json Pending = nlohmann::json::object();
  for (const auto &Repeat : mRepeats) Pending[std::to_string(Repeat.first)] = Repeat.second;
  // Zero stands for "never happened" and is written as null rather than as a date in 1970.
  const auto Time = [](std::time_t T) { return T == 0 ? nlohmann::json() : nlohmann::json(bmcreport::Iso8601(T)); };
  const nlohmann::json State = {
      {"EventLog",
       {{"OverWritePolicy", "WrapsWhenFull"},
        {"Full", mLog != nullptr && mLog->Full()},
        {"DroppedEntries", mDroppedTotal},
        {"LastDropped", Time(mLastDropped)},
        {"LastDroppedSeconds", mLastDropped},
        {"MaxSizeBytes", mOptions.LogMaxSize},
        {"KeptFiles", mOptions.LogKeep}}},
      {"SEL",
       {{"OverWritePolicy", "NeverOverWrites"},
        {"Full", mSelFull},
        {"FullSince", mSelFull ? Time(mSelFullSince) : nlohmann::json()},
        {"FullSinceSeconds", mSelFull ? mSelFullSince : 0}}},
      {"SelLog", {{"DroppedEntries", mSelLogDropped}}},
      {"Group", {{"EventGroupId", mGroupId}, {"PendingRepeats", Pending}}},
  };
  const std::string Text = State.dump() + "\n";
  // Spares the flash a write when nothing changed. mStateWritten is updated after a successful
  // replacement only, so a failed save is tried again on the next call even with the same text.
  if (Text == mStateWritten) return true;
  std::string Why;
  if (!ReplaceFile(mStatePath, Text, &Why)) {
    Say("state " + mStatePath + " not saved (" + Why + ")");
    return false;
  }
  mStateWritten = Text;
  return true;
}

// The order matters: paths are checked, then the lock is taken before LogFile::Start may cut a
// broken last line, then numbering is settled, and last the pending repeats are written, which
// needs the numbers, the severity map and the syslog socket in place.
bool ReportReceiver::Start(std::string *Error) {
  // Goes through Say at the time of each message, so a sink set later with SetDiagnostics also
  // receives the log files' messages.
  const auto Sink = [this](const std::string &Text) { Say(Text); };
  if (!mOptions.LogPath.empty()) {
    // Checked before the lock is made beside it, so a bad path is named as such.
    if (!CheckWritable(mOptions.LogPath, "log", Error)) return false;
  }
  if (!mOptions.IdFile.empty() && !CheckWritable(mOptions.IdFile, "id-file", Error)) return false;
  if (!TakeLock(Error)) return false;
  std::string LastId;
  if (!mOptions.LogPath.empty()) {
    mLog = std::make_unique<LogFile>(mOptions.LogPath, mOptions.LogMaxSize, mOptions.LogKeep, "log", Sink);
    if (!mLog->Start(&LastId, Error)) return false;
    mStatePath = mOptions.LogPath + ".state";
  }
  if (!mOptions.SelLogPath.empty()) {
    mSelLog = std::make_unique<LogFile>(mOptions.SelLogPath, mOptions.LogMaxSize, mOptions.LogKeep, "sel-log", Sink);
    std::string SelLastId;
    if (!mSelLog->Start(&SelLastId, Error)) return false;
    // A report whose event-log line failed may still be in the SEL log, so the higher number wins.
    // On a tie the event log's Id stays, because it may carry a notice suffix such as "17.2" that
    // is needed below.
    if (NumberOf(SelLastId) > NumberOf(LastId)) LastId = SelLastId;
  }
  if (!mOptions.SeverityMap.empty() && !ReadSeverityMap(mOptions.SeverityMap, &mSeverityMap, Error)) return false;
  if (!mOptions.Syslog.empty() && !mSyslog.Open(mOptions.Syslog, Error)) return false;
  char Host[256] = {};
  // The buffer is zeroed and one byte is held back, so the name is terminated even if it was
  // truncated. On failure the host name stays empty.
  if (gethostname(Host, sizeof(Host) - 1) == 0) mHostName = Host;
  uint32_t Counter = 0;
  if (!mOptions.IdFile.empty()) {
    std::string Why;
    const int Fd = OpenRegular(mOptions.IdFile, O_RDONLY, &Why);
    if (Fd >= 0) {
      char Text[32] = {};
      const ssize_t Got = read(Fd, Text, sizeof(Text) - 1);
      close(Fd);
      char *End = nullptr;
      const unsigned long Value = std::strtoul(Text, &End, 10);
      // Accepts "42" or "42" with a newline. Empty text, "42x", 0 and values above 32 bits stop
      // the start, rather than letting numbering begin again at a guess.
      if (Got <= 0 || End == Text || (*End != '\n' && *End != 0) || Value == 0 || Value > UINT32_MAX) {
        *Error = "id-file " + mOptions.IdFile + " does not hold the next entry number";
        return false;
      }
      Counter = static_cast<uint32_t>(Value);
    }
  }
  // The highest source wins, so a stale counter cannot give a number twice: counter 18 with a last
  // entry 20 goes on at 21. With no counter and an empty log, NumberOf gives 0 and numbering
  // starts at 1.
  mNextId = std::max<uint32_t>({1, Counter, NumberOf(LastId) + 1});
  mNoticeBase = mNextId - 1;
  // Continues the notices after the last entry. A last Id of "17.2" with next number 18 gives base
  // 17 and count 2, so the next notice is "17.3". If the counter file had put the next number at
  // 25, the base is 24 and notices start at "24.1".
  const size_t Dot = LastId.find('.');
  if (Dot != std::string::npos && NumberOf(LastId) == mNoticeBase)
    mNoticeCount = static_cast<unsigned>(std::strtoul(LastId.c_str() + Dot + 1, nullptr, 10));
  if (!mStatePath.empty()) {
    if (!ReadState(Error)) return false;
    // Repeats counted before a restart go into the log now: their group is over.
    CloseGroup(std::time(nullptr));
  }
  return true;
}

// Stores the next number, not the last one given. A failure is only told: the entry is stored by
// then, and Start can still recover the number from the last line of a log.
void ReportReceiver::SaveCounter() {
  if (mOptions.IdFile.empty()) return;
  std::string Why;
  if (!ReplaceFile(mOptions.IdFile, std::to_string(mNextId) + "\n", &Why)) {
    Say("id-file " + mOptions.IdFile + " not saved (" + Why + "): a restart may not know entry " +
        std::to_string(mNextId - 1) + " was given");
  }
}

// Fills what is the same for all entries. Group, severity and SEL record depend on the entry and
// are set by the callers.
bmcreport::EntryContext ReportReceiver::Context() const {
  bmcreport::EntryContext Context;
  Context.LogService = mOptions.LogService;
  Context.SelLogService = mOptions.SelLogService;
  Context.System = mOptions.System;
  Context.Storage = mOptions.Storage;
  Context.Controller = mOptions.Controller;
  Context.SystemGuid = mOptions.SystemGuid;
  Context.SerialNumber = mOptions.SerialNumber;
  return Context;
}

// Empty when the map has no line for this message.
std::string ReportReceiver::SeverityOf(const std::string &MessageId) const {
  const auto Found = mSeverityMap.find(MessageId);
  return Found == mSeverityMap.end() ? "" : Found->second;
}

// Works from the finished log line rather than from the report, so reports and notices share one
// path and the copy says what the log says.
void ReportReceiver::CopyToSyslog(const std::string &Line, std::time_t Now) {
  if (!mSyslog.Enabled()) return;
  const nlohmann::json Entry = nlohmann::json::parse(Line, nullptr, false);
  if (Entry.is_discarded()) return;
  SyslogRecord Record;
  Record.Created = Now;
  Record.Severity = Entry.value("Severity", "");
  const std::string MessageId = Entry.value("MessageId", "");
  // Keeps what follows the last dot. Without a dot, rfind gives npos, and npos + 1 wraps to 0,
  // which keeps the whole text.
  Record.Key = MessageId.substr(MessageId.rfind('.') + 1);
  Record.Message = Entry.value("Message", "");
  Record.Params.push_back({"MessageId", MessageId});
  const nlohmann::json Args = Entry.value("MessageArgs", nlohmann::json::array());
  for (size_t I = 0; I < Args.size(); I++) Record.Params.push_back({"Arg" + std::to_string(I + 1), Args[I].get<std::string>()});
  Record.Params.push_back({"EntryId", Entry.value("Id", "")});
  // Entry is const, and operator[] on a const object needs the key to exist, so every line passed
  // in must carry Oem.Corvane.
  const nlohmann::json Oem = Entry["Oem"]["Corvane"];
  const nlohmann::json SelRecord = Oem.value("SelRecordId", nlohmann::json());
  // A notice has no SEL record and gets no such parameter; a report that missed the SEL gets
  // "none".
  if (!Oem.value("Notice", false)) Record.Params.push_back({"SelRecord", SelRecord.is_null() ? "none" : SelRecord.dump()});
  Record.Params.push_back({"EventGroupId", std::to_string(Entry.value("EventGroupId", 0u))});
  Record.Params.push_back({"Severity", Record.Severity});
  if (!mOptions.SystemGuid.empty()) Record.Params.push_back({"SystemGuid", mOptions.SystemGuid});
  if (!mOptions.SerialNumber.empty()) Record.Params.push_back({"SerialNumber", mOptions.SerialNumber});
  Record.Params.push_back({"System", mOptions.System});
  std::string Why;
  if (mSyslog.Send(FormatSyslog(Record, mHostName, static_cast<long>(getpid())), &Why)) {
    if (mSyslogFailStreak > 0) {
      Say("syslog copies to " + mSyslog.Target() + " go out again (" + std::to_string(mSyslogFailStreak) +
          " not sent; the log holds them)");
    }
    mSyslogFailStreak = 0;
    return;
  }
  mCounts.SyslogFailed++;
  // Told on the first failure of a streak only, so a dead syslog target does not flood the
  // diagnostics. The index finds EntryId behind MessageId and the arguments: with two arguments it
  // is Params[3]. A parameter inserted ahead of EntryId would shift it.
  if (mSyslogFailStreak++ == 0) {
    Say("syslog copy of entry " + Record.Params[Args.size() + 1].second + " not sent to " + mSyslog.Target() + " (" +
        Why + "); the log holds it; told again when copies go out");
  }
}

// Writes one of the receiver's own entries under the newest report's number, so mNextId is not
// used up. Without an event log, notices go nowhere, not even to syslog.
void ReportReceiver::AppendNotice(bmcreport::Notice Kind, const std::vector<std::string> &Args, std::time_t Now) {
  if (mLog == nullptr) return;
  bmcreport::EntryContext Context = this->Context();
  Context.EventGroupId = mGroupId;
  Context.Severity = SeverityOf(bmcreport::MessageIdOf(bmcreport::NoticeMessage(Kind)));
  const std::string Id = std::to_string(mNoticeBase) + "." + std::to_string(mNoticeCount + 1);
  const std::string Line = bmcreport::FormatNoticeEntry(Kind, Args, Id, Now, Context);
  DroppedEntries Dropped;
  if (!mLog->Append(Line, &Dropped)) {
    Say("notice " + Id + " could not be written: " + Line);
    return;
  }
  // Counted after the line is written, so a failed notice's Id is used by the next one.
  mNoticeCount++;
  mCounts.Notices++;
  CopyToSyslog(Line, Now);
  // A notice can itself rotate the log and push entries out. TellDropped then appends another
  // notice, and the two call each other until an append drops nothing.
  if (Dropped.Count > 0) TellDropped(Dropped, Now);
}

// mDroppedTotal goes on across restarts through the state file, while mCounts.Dropped starts at 0
// with each receiver. The total is saved first, so it holds even if the notice cannot be written.
void ReportReceiver::TellDropped(const DroppedEntries &Dropped, std::time_t Now) {
  mDroppedTotal += Dropped.Count;
  mCounts.Dropped += Dropped.Count;
  mLastDropped = Now;
  SaveState();
  AppendNotice(bmcreport::Notice::ReportsDropped,
               {std::to_string(Dropped.Count), std::to_string(Dropped.Critical), Dropped.FirstId, Dropped.LastId,
                std::to_string(mDroppedTotal)},
               Now);
}

// Writes one notice per repeated entry, with the entry's number and its count of repeats, then
// forgets the group.
void ReportReceiver::CloseGroup(std::time_t Now) {
  const std::map<uint32_t, uint32_t> Repeats = std::move(mRepeats);
  mRepeats.clear();
  for (const auto &Repeat : Repeats) {
    AppendNotice(bmcreport::Notice::ReportRepeated, {std::to_string(Repeat.first), std::to_string(Repeat.second)},
                 Now);
  }
  mGroupReports.clear();
  // Cleared after the loop, because AppendNotice stamps mGroupId on the notices as their
  // EventGroupId.
  mGroupId = 0;
  SaveState();
}

// Runs in stages: decode and refuse, merge a repeat, add to the SEL, append to the log, and only
// then advance the numbering and write notices. A return before that last stage leaves mNextId as
// it was.
ReceiveOutcome ReportReceiver::Receive(const uint8_t *Data, size_t Length, std::time_t Now, SelStore *Sel) {
  ReceiveOutcome Out;
  bmcreport::DecodedReport Report;
  bmcreport::DecodeReport(Data, Length, &Report);
  Out.Problems = Report.Problems;
  Out.Completion = bmcreport::CompletionFor(Report.Problems);
  if (Out.Completion != bmcreport::kCompletionOk) {
    // Malformed: answered as such whatever refusals are left, and none used up.
    std::string Why;
    // Visits the 32 bits from the lowest; shifting the top bit out gives 0 and ends the loop.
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

  // One boot's reports come close together; a gap starts the next boot's group.
  const std::time_t Gap = Now > mGroupLast ? Now - mGroupLast : mGroupLast - Now;
  // The gap runs from the previous report, not the group's first, and is taken as an absolute
  // value so a clock set back also counts. With 60 seconds, a report at 160 after one at 100 stays
  // in the group, and one at 161 starts a new one.
  if (mGroupId != 0 && (mOptions.GroupGap == 0 || Gap > static_cast<std::time_t>(mOptions.GroupGap))) CloseGroup(Now);
  mGroupLast = Now;
  // Repeats are matched on the raw request, so a difference in a single byte makes another report.
  const std::string Key(reinterpret_cast<const char *>(Data), Length);
  const auto Seen = mGroupId != 0 ? mGroupReports.find(Key) : mGroupReports.end();
  if (Seen != mGroupReports.end()) {
    // The same report again within its boot: counted on its entry (kept in
    // the state file until the group ends, then an entry says how many).
    mRepeats[Seen->second]++;
    // The repeat is acknowledged only once its count is saved, since no line or SEL record is
    // written for it.
    if (SaveState()) {
      Out.Merged = true;
      Out.Id = Seen->second;
      mCounts.Merged++;
      return Out;
    }
    // Takes the count back, and removes a zero so that no notice of 0 repeats is written later.
    // The report then goes on below as a new entry.
    mRepeats[Seen->second]--;
    if (mRepeats[Seen->second] == 0) mRepeats.erase(Seen->second);
    Say("a repeat of entry " + std::to_string(Seen->second) + " could not be counted: stored as an entry of its own");
  }

  bmcreport::BuildSelEvent(Report, Out.Event, mOptions.Controller);
  // Preset to the next number's low 16 bits, so without a SelStore the sum below adds 0 and the
  // entry takes the next number.
  uint16_t RecordId = static_cast<uint16_t>(mNextId);
  const bool InSel = Sel == nullptr || Sel->Add(Out.Event, &RecordId);
  // The entry's number is the next one whose low 16 bits are the SEL
  // record's number, so an operator finds one from the other; while the
  // SEL and the log go in step (the usual case) that is the next number.
  uint32_t Id = mNextId;
  // The cast keeps the difference within 0 to 65535, so the number never steps back. With next
  // number 70000 (low bits 4464), record 4464 gives 70000, record 4470 gives 70006, and record 3
  // gives 131075, which is 2 * 65536 + 3.
  if (InSel) Id += static_cast<uint16_t>(RecordId - static_cast<uint16_t>(mNextId));
  // True just for the report that finds the SEL full first; mSelFull keeps the following ones,
  // also after a restart with a state file, from announcing it again.
  const bool SelFilled = !InSel && !mSelFull;
  if (SelFilled) {
    Say("SEL is full: report " + std::to_string(Id) + " and the ones after it are " +
        (mOptions.LogPath.empty() ? "refused with 0xC4 (no log)" : "in the event log only") +
        " until the SEL is cleared (ipmitool sel clear)");
    mSelFull = true;
    mSelFullSince = Now;
  } else if (InSel && mSelFull && Sel != nullptr) {
    Say("SEL takes records again (report " + std::to_string(Id) + ")");
    mSelFull = false;
    mSelFullSince = 0;
  }

  bmcreport::EntryContext Context = this->Context();
  Context.SelRecorded = InSel;
  Context.SelRecordId = RecordId;
  Context.EventGroupId = mGroupId != 0 ? mGroupId : Id;
  Context.Severity = SeverityOf(bmcreport::MessageIdOf(bmcreport::MessageOf(Report)));
  Context.Problems = Report.Problems;
  std::string Line;
  DroppedEntries Dropped;
  if (mLog != nullptr) {
    Line = bmcreport::FormatLogEntry(Report, Id, Now, Context);
    Out.Logged = mLog->Append(Line, &Dropped);
  }
  // One store is enough to accept the report. Here neither took it, so the number is not used up
  // and the bytes are not put into mGroupReports; otherwise the host's retry would be merged into
  // an entry that does not exist.
  if (!Out.Logged && !InSel) {
    Out.Completion = mOptions.LogPath.empty() ? kCompletionOutOfSpace : kCompletionUnspecified;
    Say(std::string("report stored nowhere (") + (mOptions.LogPath.empty() ? "SEL full" : "log and SEL full") +
        "): answered " + CodeText(Out.Completion) + " so the host sends it again");
    if (Dropped.Count > 0) TellDropped(Dropped, Now);
    SaveState();
    return Out;
  }
  if (mLog != nullptr && !Out.Logged) {
    char Record[8];
    std::snprintf(Record, sizeof(Record), "0x%04x", RecordId);
    Say("report " + std::to_string(Id) + " is in the SEL only (record " + Record + "): its log line failed");
  }
  if (InSel && mSelLog != nullptr) {
    DroppedEntries SelDropped;
    if (!mSelLog->Append(bmcreport::FormatSelLogEntry(Report, Out.Event, Id, Now, Context), &SelDropped)) {
      Say("report " + std::to_string(Id) + ": its SEL record is not in sel-log " + mOptions.SelLogPath);
    }
    // Drops from the SEL log are only added up in the state file; they produce no notice.
    mSelLogDropped += SelDropped.Count;
  }
  // Problems that refuse a report returned long before, so the bits left here are ones it may be
  // stored with.
  if (Report.Problems != 0) {
    std::string Flags;
    for (uint32_t Bit = 1; Bit != 0; Bit <<= 1)
      if ((Report.Problems & Bit) != 0) Flags += (Flags.empty() ? "" : "; ") + std::string(bmcreport::ProblemText(Bit));
    Say("report " + std::to_string(Id) + " taken with what the host does not send: " + Flags +
        " (in its entry's Oem.Corvane.Problems)");
  }
  Out.Store = InSel;
  Out.Id = Id;
  // Numbering moves on before any notice is written, so the notices below are named after this
  // entry: "17.1", then "17.2" for entry 17.
  mNextId = Id + 1;
  mNoticeBase = Id;
  mNoticeCount = 0;
  mCounts.Stored++;
  SaveCounter();
  if (mOptions.GroupGap != 0) {
    if (mGroupId == 0) mGroupId = Id;
    // emplace keeps an existing key, so a repeat stored on its own after a failed save leaves
    // later repeats counting on the first entry.
    if (mGroupReports.size() < kGroupReportsMax) mGroupReports.emplace(Key, Id);
  }
  if (Out.Logged) CopyToSyslog(Line, Now);
  // After the report's own syslog copy, so the notices follow it there as they do in the log.
  if (Dropped.Count > 0) TellDropped(Dropped, Now);
  if (SelFilled) AppendNotice(bmcreport::Notice::SelFull, {std::to_string(Id)}, Now);
  // Picks up the group id and SEL state set above; it costs no write if a notice's save already
  // stored the same text.
  SaveState();
  return Out;
}

}  // namespace bmcreceiver
