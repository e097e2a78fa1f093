// SPDX-License-Identifier: BSD-2-Clause-Patent
// corvane-bmc-sdrs: the compact sensor records (SDR type 0x02) naming the
// receiver's sensors, as ipmi_sim commands ("main_sdr_add MC byte ..."), so
// the set-up loads exactly the sensors the SEL records use.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bmc-report/SelRecord.h"

namespace {

constexpr unsigned kSdrVersion = 0x51;
constexpr unsigned kCompactRecord = 0x02;
// Owner: system software ID 0x00 (BIOS), the records' generator, so
// ipmitool matches each SEL record to its sensor.
constexpr unsigned kOwnerBios = 0x01;
constexpr unsigned kEntityBios = 0x22;
constexpr unsigned kEntityDiskBay = 0x1A;
constexpr unsigned kNoAnalogReading = 0xC0;
constexpr unsigned kAsciiName = 0xC0;  // 8-bit ASCII + Latin 1, length in bits 4-0

std::vector<unsigned> CompactRecord(const bmcreport::SelSensor &Sensor) {
  const size_t NameLength = std::strlen(Sensor.Name);
  const unsigned Events = Sensor.Events;
  const unsigned Deasserts = Sensor.SensorType == bmcreport::kSensorDriveSlot ? Events : 0;
  std::vector<unsigned> R = {0x00, 0x00, kSdrVersion, kCompactRecord, 0,  // ID (the BMC's), version, type, length
                             kOwnerBios, 0x00, Sensor.Number,
                             Sensor.Firmware ? kEntityBios : kEntityDiskBay, 0x01,
                             0x00,  // initialization: an event-only sensor the BMC does not scan
                             0x40,  // capabilities: auto re-arm
                             Sensor.SensorType, bmcreport::kEventTypeSensorSpecific,
                             Events & 0xFFu, Events >> 8u, Deasserts & 0xFFu, Deasserts >> 8u,
                             Events & 0xFFu, Events >> 8u,
                             kNoAnalogReading, 0x00, 0x00,
                             0x01, 0x00,  // record sharing: one sensor
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // hysteresis, reserved, OEM
                             static_cast<unsigned>(kAsciiName | NameLength)};
  for (size_t I = 0; I < NameLength; I++) R.push_back(static_cast<unsigned char>(Sensor.Name[I]));
  R[4] = static_cast<unsigned>(R.size() - 5);
  return R;
}

}  // namespace

int main(int Argc, char **Argv) {
  const char *Mc = Argc > 1 ? Argv[1] : "0x20";
  if (Argc > 2 || std::strncmp(Mc, "0x", 2) != 0) {
    std::fprintf(stderr, "usage: %s [MC address, 0x20 by default]\n", Argv[0]);
    return 2;
  }
  size_t Count = 0;
  const bmcreport::SelSensor *Sensors = bmcreport::SelSensors(&Count);
  for (size_t I = 0; I < Count; I++) {
    std::printf("main_sdr_add %s", Mc);
    for (unsigned Byte : CompactRecord(Sensors[I])) std::printf(" 0x%02x", Byte);
    std::printf("\n");
  }
  return 0;
}
