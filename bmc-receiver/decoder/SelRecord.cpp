// SPDX-License-Identifier: BSD-2-Clause-Patent
// The system event record of one report.
#include "bmc-report/SelRecord.h"

#include <cstring>

namespace bmcreport {

namespace {

struct SelKind {
  uint8_t SensorType;
  uint8_t Offset;
  bool Deassertion;
  uint8_t ChangeType;  // event data 2 of a firmware change
  const char *SensorName;
  const char *EventText;
};

// What each report becomes, with ipmitool's words for it.
constexpr SelKind kFirmwareKind = {kSensorVersionChange, kOffsetFirmwareChange, false, kChangeTypeFirmware,
                                   "Version Change", "Firmware or software change detected, BIOS/EFI change"};
constexpr SelKind kGptKind = {kSensorVersionChange, kOffsetFirmwareChange, false, kChangeTypeOs, "Version Change",
                              "Firmware or software change detected, O/S change"};
constexpr SelKind kBootOrderKind = {kSensorVersionChange, kOffsetFirmwareChange, false, kChangeTypeOsLoader,
                                    "Version Change", "Firmware or software change detected, O/S loader change"};
constexpr SelKind kUnknownKind = {kSensorVersionChange, kOffsetFirmwareChange, false, kChangeTypeNone,
                                  "Version Change", "Firmware or software change detected"};
constexpr SelKind kReplacedKind = {kSensorVersionChange, kOffsetHardwareChange, false, 0, "Version Change",
                                   "Hardware change detected"};
constexpr SelKind kAddedKind = {kSensorDriveSlot, kOffsetDrivePresent, false, 0, "Drive Slot / Bay", "Drive Present"};
constexpr SelKind kLostKind = {kSensorDriveSlot, kOffsetDrivePresent, true, 0, "Drive Slot / Bay", "Drive Present"};

// In ReportKind's order.
constexpr SelKind kSelKinds[] = {kFirmwareKind, kFirmwareKind, kFirmwareKind, kFirmwareKind, kFirmwareKind,
                                 kGptKind,      kBootOrderKind, kReplacedKind, kAddedKind,   kLostKind,
                                 kUnknownKind,  kUnknownKind};
static_assert(sizeof(kSelKinds) / sizeof(kSelKinds[0]) == kReportKindCount, "one SEL kind per report kind");

const SelKind &KindOf(const DecodedReport &R) { return kSelKinds[static_cast<size_t>(KindOfReport(R))]; }

}  // namespace

void BuildSelEvent(const DecodedReport &Report, uint8_t Event[kSelEventSize]) {
  const SelKind &Kind = KindOf(Report);
  const bool Slot = Report.ReportCode == kCodeDiskSlot;
  const uint8_t Code = Report.ReportCode == kNoCode ? kSelNoCode : static_cast<uint8_t>(Report.ReportCode);
  std::memset(Event, 0, kSelEventSize);
  Event[4] = kGeneratorBios;  // byte 5, the generator's high byte, stays 0
  Event[6] = kEvmRevision;
  Event[7] = Kind.SensorType;
  Event[8] = Slot ? Report.Slot : Code;
  Event[9] = static_cast<uint8_t>(kEventTypeSensorSpecific | (Kind.Deassertion ? kEventDeassertion : 0));
  // A firmware change's data 2 is the change type ipmitool names; a disk
  // report's (the only other kinds) is the slot, an OEM value.
  const bool Extension = Kind.Offset == kOffsetFirmwareChange;
  Event[10] = static_cast<uint8_t>((Extension ? kData2Extension : kData2Oem) | kData3Oem | Kind.Offset);
  Event[11] = Extension ? Kind.ChangeType : Report.Slot;
  Event[12] = Code;
}

const char *SelSensorTypeName(const DecodedReport &Report) { return KindOf(Report).SensorName; }

const char *SelEventText(const DecodedReport &Report) { return KindOf(Report).EventText; }

}  // namespace bmcreport
