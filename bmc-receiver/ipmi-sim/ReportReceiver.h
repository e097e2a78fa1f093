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
#include <string>

#include "ReceiverOptions.h"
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

  /**
    Checks the event log and the counter file and reads where numbering
    goes on: the log's directory exists and is writable, the log is a
    regular file or absent (never followed through a symbolic link, never
    opened blocking), likewise the counter file. A last line cut short (a
    crash mid-write) is cut off. Only the log's last line and the counter
    are read.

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

 private:
  void Say(const std::string &Text) const;
  bool AppendToLog(const std::string &Line);
  void Rotate();
  void SaveCounter();

  ReceiverOptions mOptions;
  std::function<void(const std::string &)> mDiagnostics;
  unsigned mRefusalsLeft;
  uint32_t mNextId = 1;
  bool mSelFullTold = false;
};

}  // namespace bmcreceiver
