// SPDX-License-Identifier: BSD-2-Clause-Patent
// The OEM SEL record of one report.
#include "bmc-report/SelRecord.h"

#include <cstring>

namespace bmcreport {

void BuildSelEvent(const DecodedReport &Report, uint32_t ManufacturerId, uint32_t Sequence,
                   uint8_t Event[kSelEventSize]) {
  std::memset(Event, 0, kSelEventSize);
  Event[4] = static_cast<uint8_t>(ManufacturerId);
  Event[5] = static_cast<uint8_t>(ManufacturerId >> 8);
  Event[6] = static_cast<uint8_t>(ManufacturerId >> 16);
  Event[7] = Report.ReportCode == kNoCode ? kSelNoCode : static_cast<uint8_t>(Report.ReportCode);
  Event[8] = Report.Change == SlotChange::None ? kSelNoSlot : Report.Slot;
  Event[9] = static_cast<uint8_t>(Report.Change);
  Event[10] = Report.TpmVendorCode;
  Event[11] = static_cast<uint8_t>(Sequence);
  Event[12] = static_cast<uint8_t>(Sequence >> 8);
}

}  // namespace bmcreport
