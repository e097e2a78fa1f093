// SPDX-License-Identifier: BSD-2-Clause-Patent
// The system event record of one report.
#include "bmc-report/SelRecord.h"

#include <cstring>

namespace bmcreport {

namespace {

// The sensors, one meaning each. Numbers start at 1: ipmitool leaves out
// "#0x00", and no number stands for two things.
constexpr uint16_t kFirmwareEvents = 1u << kOffsetFirmwareChange;
// An event mask has the bit set whose number is the event's offset.
constexpr uint16_t kHardwareEvents = 1u << kOffsetHardwareChange;
constexpr uint16_t kPresentEvents = 1u << kOffsetDrivePresent;
// SelKind refers to these rows by position, not by Number, which is one higher: index 8 is sensor
// 0x09. A row inserted in the middle would shift the sensors of the kinds after it, so append new
// ones.
constexpr SelSensor kSensors[] = {
    {0x01, "SecureBoot State", kSensorVersionChange, kFirmwareEvents, true},
    {0x02, "SecureBoot PK", kSensorVersionChange, kFirmwareEvents, true},
    {0x03, "SecureBoot KEK", kSensorVersionChange, kFirmwareEvents, true},
    {0x04, "SecureBoot db", kSensorVersionChange, kFirmwareEvents, true},
    {0x05, "SecureBoot dbx", kSensorVersionChange, kFirmwareEvents, true},
    {0x06, "Boot Disk GPT", kSensorVersionChange, kFirmwareEvents, true},
    {0x07, "Boot Order", kSensorVersionChange, kFirmwareEvents, true},
    {0x08, "Disk Replaced", kSensorVersionChange, kHardwareEvents, false},
    {0x09, "Disk Slot", kSensorDriveSlot, kPresentEvents, false},
    {0x0A, "Disk Inventory", kSensorVersionChange, kHardwareEvents, false},
    {0x0B, "Integrity Report", kSensorVersionChange, kFirmwareEvents, true},
};

// How one ReportKind appears in the SEL. Several kinds may share a sensor: an added and a lost
// disk both use index 8 and differ only in Deassertion.
struct SelKind {
  uint8_t Sensor;  // index into kSensors
  uint8_t Offset;
  bool Deassertion;
  uint8_t ChangeType;  // event data 2 of a firmware change
  const char *EventText;
};

constexpr const char kFirmwareText[] = "Firmware or software change detected, BIOS/EFI change";
constexpr const char kHardwareText[] = "Hardware change detected";
// In ReportKind's order.
constexpr SelKind kSelKinds[] = {
    {0, kOffsetFirmwareChange, false, kChangeTypeFirmware, kFirmwareText},
    {1, kOffsetFirmwareChange, false, kChangeTypeFirmware, kFirmwareText},
    {2, kOffsetFirmwareChange, false, kChangeTypeFirmware, kFirmwareText},
    {3, kOffsetFirmwareChange, false, kChangeTypeFirmware, kFirmwareText},
    {4, kOffsetFirmwareChange, false, kChangeTypeFirmware, kFirmwareText},
    {5, kOffsetFirmwareChange, false, kChangeTypeOs, "Firmware or software change detected, O/S change"},
    {6, kOffsetFirmwareChange, false, kChangeTypeOsLoader, "Firmware or software change detected, O/S loader change"},
    {7, kOffsetHardwareChange, false, 0, kHardwareText},
    {8, kOffsetDrivePresent, false, 0, "Drive Present"},
    {8, kOffsetDrivePresent, true, 0, "Drive Present"},
    {9, kOffsetHardwareChange, false, 0, kHardwareText},
    {10, kOffsetFirmwareChange, false, kChangeTypeNone, "Firmware or software change detected"},
    {10, kOffsetFirmwareChange, false, kChangeTypeNone, "Firmware or software change detected"},
};
// Checks the number of rows, not their order. Reordering ReportKind still compiles but would log
// reports under the wrong sensor.
static_assert(sizeof(kSelKinds) / sizeof(kSelKinds[0]) == kReportKindCount, "one SEL kind per report kind");

// The enum value is the row: DiskLost is 9, which gives the drive sensor with Deassertion set.
const SelKind &KindOf(const DecodedReport &R) { return kSelKinds[static_cast<size_t>(KindOfReport(R))]; }

const char *TypeName(uint8_t SensorType) {
  return SensorType == kSensorDriveSlot ? "Drive Slot / Bay" : "Version Change";
}

}  // namespace

// The table is static, so the pointer stays valid and the caller must not free it.
const SelSensor *SelSensors(size_t *Count) {
  *Count = sizeof(kSensors) / sizeof(kSensors[0]);
  return kSensors;
}

const SelSensor &SelSensorOf(const DecodedReport &Report) { return kSensors[KindOf(Report).Sensor]; }

// Event must have room for kSelEventSize bytes, all of which are overwritten. Controller ends up
// in the record only for disk reports; firmware changes carry the report code in that place.
void BuildSelEvent(const DecodedReport &Report, uint8_t Event[kSelEventSize], uint8_t Controller) {
  const SelKind &Kind = KindOf(Report);
  const SelSensor &Sensor = kSensors[Kind.Sensor];
  // kNoCode is negative and cannot stand in a byte, so reports without a code get a marker of
  // their own.
  const uint8_t Code = Report.ReportCode == kNoCode ? kSelNoCode : static_cast<uint8_t>(Report.ReportCode);
  // Bytes 0 to 3 are not set below and stay zero.
  std::memset(Event, 0, kSelEventSize);
  Event[4] = kGeneratorBios;  // byte 5, the generator's high byte, stays 0
  Event[6] = kEvmRevision;
  Event[7] = Sensor.SensorType;
  Event[8] = Sensor.Number;
  // A lost disk is the Drive Present event with the deassertion flag added, not an event of its
  // own.
  Event[9] = static_cast<uint8_t>(kEventTypeSensorSpecific | (Kind.Deassertion ? kEventDeassertion : 0));
  // Only the offset is tested, not the sensor type, so the drive and hardware offsets must differ
  // from kOffsetFirmwareChange.
  if (Kind.Offset == kOffsetFirmwareChange) {
    // The change type ipmitool names, then the report code.
    Event[10] = static_cast<uint8_t>(kData2Extension | kData3Oem | Kind.Offset);
    Event[11] = Kind.ChangeType;
    Event[12] = Code;
  } else if (Report.Change == SlotChange::None) {
    // A changed inventory names no slot: data 2 unused, the controller in data 3.
    Event[10] = static_cast<uint8_t>(kData3Oem | Kind.Offset);
    Event[11] = kSelNoCode;
    Event[12] = Controller;
  } else {
    // Replaced, added and lost disks come here, with both data bytes marked OEM: slot 2 on
    // controller 0 gives data 2 = 2 and data 3 = 0.
    Event[10] = static_cast<uint8_t>(kData2Oem | kData3Oem | Kind.Offset);
    Event[11] = Report.Slot;
    Event[12] = Controller;
  }
}

const char *SelSensorTypeName(const DecodedReport &Report) { return TypeName(SelSensorOf(Report).SensorType); }

// Added and lost disks give the same words, "Drive Present"; the direction is only in the
// deassertion flag of event byte 9.
const char *SelEventText(const DecodedReport &Report) { return KindOf(Report).EventText; }

}  // namespace bmcreport
