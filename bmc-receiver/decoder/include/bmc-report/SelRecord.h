// SPDX-License-Identifier: BSD-2-Clause-Patent
// One accepted report as a standard system event record (type 0x02), so a
// stock `ipmitool sel list` names the change in words: the BMC fills in the
// record ID and the time stamp, the receiver the rest.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bmc-report/ReportDecoder.h"

namespace bmcreport {

constexpr uint8_t kSelRecordType = 0x02;  // system event record

// Sensor types and event offsets of the IPMI 2.0 tables that stock ipmitool
// decodes into words (checked against ipmitool 1.8.19):
//   Version Change (0x2B), offset 1 "Firmware or software change detected",
//     with the change type in event data 2: 0x09 "BIOS/EFI change" for the
//     Secure Boot state, PK, KEK, db and dbx; 0x0B "O/S change" for the boot
//     disk's partition table; 0x0C "O/S loader change" for the boot order;
//     0x00 (no type) for a report without a known text.
//   Version Change (0x2B), offset 0 "Hardware change detected": a replaced
//     disk, and a changed inventory that could not be compared slot by slot.
//   Drive Slot / Bay (0x0D), offset 0 "Drive Present": asserted for an added
//     disk, deasserted for a lost one.
constexpr uint8_t kSensorVersionChange = 0x2B;
constexpr uint8_t kSensorDriveSlot = 0x0D;
constexpr uint8_t kOffsetHardwareChange = 0x00;
constexpr uint8_t kOffsetFirmwareChange = 0x01;
constexpr uint8_t kOffsetDrivePresent = 0x00;
constexpr uint8_t kChangeTypeNone = 0x00;
constexpr uint8_t kChangeTypeFirmware = 0x09;
constexpr uint8_t kChangeTypeOs = 0x0B;
constexpr uint8_t kChangeTypeOsLoader = 0x0C;
// Generator ID 0x0001: system software ID 0x00, BIOS (the host firmware the
// report comes from), channel 0, LUN 0. The sensors' SDRs name the same
// owner (0x01), so ipmitool matches each record to its sensor.
constexpr uint8_t kGeneratorBios = 0x01;
constexpr uint8_t kEvmRevision = 0x04;  // IPMI 2.0
constexpr uint8_t kEventTypeSensorSpecific = 0x6F;
constexpr uint8_t kEventDeassertion = 0x80;
// Event data 1: bits 7-6 = 11b (data 2 is the sensor type's extension code)
// or 10b (an OEM code), bits 5-4 = 10b (data 3 is an OEM code), bits 3-0 the offset.
constexpr uint8_t kData2Extension = 0xC0;
constexpr uint8_t kData2Oem = 0x80;
constexpr uint8_t kData3Oem = 0x20;
constexpr uint8_t kSelNoCode = 0xFF;

// Bytes 3-15 of the 16-byte record, as a BMC's add-event call takes them:
//   0-3  time stamp (the BMC's own SEL clock; zero here)
//   4-5  generator ID 0x0001 (BIOS)
//   6    event message format 0x04
//   7    sensor type: 0x2B Version Change or 0x0D Drive Slot / Bay
//   8    sensor number: one per kind of change (kSensors)
//   9    event type 0x6F (sensor-specific), bit 7 set for a deassertion
//   10   event data 1: which of data 2 and 3 are used, and the offset
//   11   event data 2: the Version Change type; the slot for a slot report
//        (0xFF, unused, for a changed inventory)
//   12   event data 3: the report code (0xFF: none); the controller for a
//        disk report
constexpr unsigned kSelEventSize = 13;

// One sensor of the BMC's: a number with one meaning, the name its SDR
// gives it (at most 16 characters), its sensor type and the events it has.
struct SelSensor {
  uint8_t Number;
  const char *Name;
  uint8_t SensorType;
  uint16_t Events;  // bit N: offset N can be asserted (and, for Drive Slot, deasserted)
  bool Firmware;    // what the host firmware measures (BIOS entity), else a disk bay's
};

/**
  Every sensor the records use, by number.

  @param Count  Receives how many.
**/
const SelSensor *SelSensors(size_t *Count);

/**
  The sensor that holds the record of Report.
**/
const SelSensor &SelSensorOf(const DecodedReport &Report);

/**
  Fills Event with the record bytes of Report.

  @param Report      A decoded report.
  @param Event       Receives the 13 bytes.
  @param Controller  The RAID controller a disk report is about (the report
                     names only the slot; the BMC knows its controller).
**/
void BuildSelEvent(const DecodedReport &Report, uint8_t Event[kSelEventSize], uint8_t Controller = 0);

/**
  The words stock `ipmitool sel list` prints for the record of Report, as
  "<sensor type> #0x<number> | <event> | Asserted|Deasserted"; `sel elist`
  prints the sensor's name in place of "#0x<number>".
**/
const char *SelSensorTypeName(const DecodedReport &Report);
const char *SelEventText(const DecodedReport &Report);

}  // namespace bmcreport
