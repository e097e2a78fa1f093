// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the codes in a published disk entry stand for, as the disk-information
// driver derives them from the device's reports.
#pragma once
#include <cstdint>
#include <string>

namespace emuboot {

// "7200 rpm", "non-rotating (solid state)", "not reported" ...
std::string RotationName(uint16_t RotationCode);
// "3.5 inch", "not reported" ... Code 0 is both 2.5 inch and the cleared
// value the driver leaves for 5.25 inch, 1.8 inch and smaller disks.
std::string FormFactorName(uint8_t FormFactorCode);
// The unit of RawCapacity in each table: SCSI discovery stores gibibytes,
// SATA discovery decimal gigabytes.
const char *CapacityUnit(bool ScsiTable);

}  // namespace emuboot
