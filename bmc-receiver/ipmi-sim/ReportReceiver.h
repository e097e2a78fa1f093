// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the BMC does with one OEM report request, apart from the simulator:
// refuse it while told to, check and decode it, and on success give the SEL
// record to add and append the event-log line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "ReceiverOptions.h"
#include "bmc-report/SelRecord.h"

namespace bmcreceiver {

struct ReceiveOutcome {
  uint8_t Completion = 0;
  bool Store = false;  // add Event to the SEL
  uint8_t Event[bmcreport::kSelEventSize] = {};
  uint32_t Problems = 0;  // the decoder's, for the simulator's log
};

class ReportReceiver {
 public:
  /**
    A receiver with these options. The event log, when there is one, is
    read once so that the entries' numbers go on from its last line.
  **/
  explicit ReportReceiver(const ReceiverOptions &Options);

  /**
    Handles one request: while refusals are left, answers the refusal code;
    otherwise decodes it, answers 0xC7 or 0xCC for a malformed request, and
    for a good one appends its JSON line to the event log and asks for its
    SEL record. Nothing is stored for a request that is not answered 0x00.
    A log that cannot be written is answered 0xFF (unspecified error), so the
    host sends the report again rather than the SEL and log disagreeing.

    @param Data    The request data (may be null when Length is 0).
    @param Length  Its length.
    @param Now     The BMC's time, seconds since 1970 UTC.
  **/
  ReceiveOutcome Receive(const uint8_t *Data, size_t Length, std::time_t Now);

  // How many reports were taken since start.
  uint32_t Taken() const { return mTaken; }

 private:
  ReceiverOptions mOptions;
  unsigned mRefusalsLeft;
  uint32_t mNextId = 1;
  uint32_t mTaken = 0;
};

/**
  Appends Line and a newline to the file at Path (created when missing) with
  one write, so a line is either there whole or not at all.

  @retval true  Written.
**/
bool AppendLine(const std::string &Path, const std::string &Line);

}  // namespace bmcreceiver
