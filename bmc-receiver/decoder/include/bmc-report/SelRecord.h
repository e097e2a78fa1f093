// SPDX-License-Identifier: BSD-2-Clause-Patent
// One accepted report as an OEM timestamped SEL record: the BMC fills in
// the record ID and the time stamp, the receiver the rest.
#pragma once
#include <cstdint>

#include "bmc-report/ReportDecoder.h"

namespace bmcreport {

// OEM timestamped records are types 0xC0-0xDF.
constexpr uint8_t kSelRecordType = 0xC0;
// The IANA enterprise number reserved for documentation: a placeholder until
// the integrator sets their own.
constexpr uint32_t kDefaultManufacturerId = 32473;

// Bytes 3-15 of the 16-byte record, as a BMC's add-event call takes them:
//   0-3   time stamp (the BMC's own clock; zero here)
//   4-6   manufacturer ID, little-endian
//   7     report code (0xFF: none)
//   8     slot (0xFF: not a slot report)
//   9     kind of change: 0 none, 1 replaced, 2 added, 3 lost
//   10    TPM vendor code
//   11-12 the report's number in the event log, u16 little-endian
constexpr unsigned kSelEventSize = 13;
constexpr uint8_t kSelNoCode = 0xFF;
constexpr uint8_t kSelNoSlot = 0xFF;

/**
  Fills Event with the record bytes of Report.

  @param Report          A decoded report.
  @param ManufacturerId  The integrator's IANA enterprise number (24 bits used).
  @param Sequence        The report's number, as in its event-log entry.
  @param Event           Receives the 13 bytes.
**/
void BuildSelEvent(const DecodedReport &Report, uint32_t ManufacturerId, uint32_t Sequence,
                   uint8_t Event[kSelEventSize]);

}  // namespace bmcreport
