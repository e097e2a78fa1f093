// SPDX-License-Identifier: BSD-2-Clause-Patent
// One report through the BMC: refusal, checks, event log, SEL record.
#include "ReportReceiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "bmc-report/LogEntry.h"
#include "bmc-report/ReportDecoder.h"

namespace bmcreceiver {

namespace {

constexpr uint8_t kCompletionUnspecified = 0xFF;

uint32_t LinesIn(const std::string &Path) {
  std::ifstream In(Path);
  uint32_t Lines = 0;
  std::string Line;
  while (std::getline(In, Line)) Lines++;
  return Lines;
}

}  // namespace

bool AppendLine(const std::string &Path, const std::string &Line) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (Fd < 0) return false;
  const std::string Whole = Line + "\n";
  const ssize_t Written = write(Fd, Whole.data(), Whole.size());
  const bool Closed = close(Fd) == 0;
  return Written == static_cast<ssize_t>(Whole.size()) && Closed;
}

ReportReceiver::ReportReceiver(const ReceiverOptions &Options)
    : mOptions(Options), mRefusalsLeft(Options.Refusals) {
  if (!mOptions.LogPath.empty()) mNextId = LinesIn(mOptions.LogPath) + 1;
}

ReceiveOutcome ReportReceiver::Receive(const uint8_t *Data, size_t Length, std::time_t Now) {
  ReceiveOutcome Out;
  if (mRefusalsLeft > 0) {
    mRefusalsLeft--;
    Out.Completion = mOptions.RefuseCode;
    return Out;
  }
  bmcreport::DecodedReport Report;
  bmcreport::DecodeReport(Data, Length, &Report);
  Out.Problems = Report.Problems;
  Out.Completion = bmcreport::CompletionFor(Report.Problems);
  if (Out.Completion != bmcreport::kCompletionOk) return Out;
  const uint32_t Id = mNextId;
  if (!mOptions.LogPath.empty() && !AppendLine(mOptions.LogPath, bmcreport::FormatLogEntry(Report, Id, Now))) {
    Out.Completion = kCompletionUnspecified;
    return Out;
  }
  bmcreport::BuildSelEvent(Report, mOptions.ManufacturerId, Id, Out.Event);
  Out.Store = true;
  mNextId++;
  mTaken++;
  return Out;
}

}  // namespace bmcreceiver
