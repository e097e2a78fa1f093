// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the BMC does with one OEM report request, apart from the simulator:
// check and decode it, refuse it while told to, add its SEL record, append
// its event-log line (rotating the log when it is full), number it, and
// answer where it was stored.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "LogFile.h"
#include "ReceiverOptions.h"
#include "Syslog.h"
#include "bmc-report/SelRecord.h"

namespace bmcreceiver {

// Completion codes besides the decoder's.
constexpr uint8_t kCompletionOutOfSpace = 0xC4;  // no log, and the SEL is full
constexpr uint8_t kCompletionUnspecified = 0xFF;  // neither the log nor the SEL took it

// The BMC's SEL as the receiver sees it.
class SelStore {
 public:
  virtual ~SelStore() = default;
  /**
    Adds a record (bytes 3-15, the BMC stamps the time).

    @param Event     The record's bytes.
    @param RecordId  Receives the number the BMC gave the record.
    @retval true   Added.
    @retval false  The SEL has no room (or refused it otherwise).
  **/
  virtual bool Add(const uint8_t Event[bmcreport::kSelEventSize], uint16_t *RecordId) = 0;
};

struct ReceiveOutcome {
  uint8_t Completion = 0;
  bool Store = false;  // a SEL record was added (or, with no SelStore, is to be added from Event)
  uint8_t Event[bmcreport::kSelEventSize] = {};
  uint32_t Problems = 0;  // the decoder's
  uint32_t Id = 0;        // the entry's number, 0 when it was stored nowhere
  bool Logged = false;    // its line is in the event log, whole
  bool Merged = false;    // a repeat within its boot's group: counted on entry Id, no new entry
};

// What the receiver did since it started, for an operator's summary.
struct ReceiverCounts {
  uint64_t Stored = 0;    // entries of reports (log or SEL)
  uint64_t Merged = 0;    // repeats counted on an earlier entry
  uint64_t Dropped = 0;   // entries the event log's bound took out
  uint64_t Notices = 0;   // the receiver's own entries
  uint64_t SyslogFailed = 0;
};

/**
  Prints one diagnostic on stderr as "corvane receiver: TEXT".
**/
void PrintOnStderr(const std::string &Text);

class ReportReceiver {
 public:
  /**
    A receiver with these options; numbers start at 1 until Start reads
    the log and the counter.
  **/
  explicit ReportReceiver(const ReceiverOptions &Options);
  ~ReportReceiver();
  ReportReceiver(const ReportReceiver &) = delete;
  ReportReceiver &operator=(const ReportReceiver &) = delete;

  /**
    Checks the event log and the counter file and reads where numbering
    goes on: the log's directory exists and is writable, the log is a
    regular file or absent (never followed through a symbolic link, never
    opened blocking), likewise the counter file. A last line cut short (a
    crash mid-write) is cut off. Only the log's last line and the counter
    are read. Takes the receiver's lock (LOG.lock, or the counter's .lock
    without a log): a second receiver on the same files is refused, naming
    the first's process. Reads the state file (LOG.state) and writes the
    repeats it still holds into the log. Opens the syslog socket.

    @param Error  Receives what is wrong, naming the path.
    @retval true  Ready.
  **/
  bool Start(std::string *Error);

  /**
    Handles one request. A malformed one is answered 0xC7 or 0xCC and
    stored nowhere, refusals or not; while refusals are left, a
    well-formed one is answered the refusal code. Otherwise its SEL record
    is added (Sel, when given) and its line appended to the event log:
    answered 0x00 when either holds it (the line notes a full SEL; a line
    that could not be written whole is cut off), else 0xFF with a log and
    0xC4 without, so the host sends it again. Every refusal, failure and
    rotation is told to the diagnostics.

    @param Data    The request data (may be null when Length is 0).
    @param Length  Its length.
    @param Now     The BMC's time (its SEL clock), seconds since 1970 UTC.
    @param Sel     The SEL; null to take Event from the outcome yourself.
  **/
  ReceiveOutcome Receive(const uint8_t *Data, size_t Length, std::time_t Now, SelStore *Sel = nullptr);

  // Where the diagnostics go (none until set; PrintOnStderr for an operator).
  void SetDiagnostics(std::function<void(const std::string &)> Sink) { mDiagnostics = std::move(Sink); }

  // The next entry's number.
  uint32_t NextId() const { return mNextId; }
  const ReceiverCounts &Counts() const { return mCounts; }

 private:
  void Say(const std::string &Text) const;
  bool TakeLock(std::string *Error);
  bool ReadState(std::string *Error);
  bool SaveState();
  void SaveCounter();
  bmcreport::EntryContext Context() const;
  std::string SeverityOf(const std::string &MessageId) const;
  // A notice entry after the newest numbered one ("N.1", "N.2", ...).
  void AppendNotice(bmcreport::Notice Kind, const std::vector<std::string> &Args, std::time_t Now);
  void TellDropped(const DroppedEntries &Dropped, std::time_t Now);
  void CloseGroup(std::time_t Now);
  void CopyToSyslog(const std::string &Line, std::time_t Now);

  ReceiverOptions mOptions;
  std::function<void(const std::string &)> mDiagnostics;
  unsigned mRefusalsLeft;
  uint32_t mNextId = 1;
  std::unique_ptr<LogFile> mLog;
  std::unique_ptr<LogFile> mSelLog;
  SyslogSink mSyslog;
  std::string mHostName;
  std::map<std::string, std::string> mSeverityMap;
  int mLockFd = -1;
  std::string mStatePath;
  std::string mStateWritten;
  // Notice Ids: "Base.Count" after entry Base.
  uint32_t mNoticeBase = 0;
  unsigned mNoticeCount = 0;
  // The current boot's group: its first entry, its last report's time, its
  // reports (request bytes to entry Id) and the repeats not yet in the log.
  uint32_t mGroupId = 0;
  std::time_t mGroupLast = 0;
  std::unordered_map<std::string, uint32_t> mGroupReports;
  std::map<uint32_t, uint32_t> mRepeats;
  // The SEL's episode of being full, the log's drops.
  bool mSelFull = false;
  std::time_t mSelFullSince = 0;
  uint64_t mDroppedTotal = 0;
  std::time_t mLastDropped = 0;
  uint64_t mSelLogDropped = 0;
  uint64_t mSyslogFailStreak = 0;
  ReceiverCounts mCounts;
};

}  // namespace bmcreceiver
