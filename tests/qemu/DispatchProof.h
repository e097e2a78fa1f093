// SPDX-License-Identifier: BSD-2-Clause-Patent
// What proves that each driver under test was dispatched from the firmware
// volume: the name it is packaged under (its file GUID is derived from it) and
// the debug lines of its entry, any one of which suffices. The drivers' texts
// change as they grow; this table is their one place in the boot tests.
#pragma once
#include <string>
#include <vector>

struct DriverDispatchProof {
  const char *FileName;
  std::vector<std::string> Lines;
};

inline const std::vector<DriverDispatchProof> kDriverDispatchProofs = {
    // Dependency TRUE, dispatched early in DXE: a discovery pass starts in
    // its entry.
    {"Dravik", {"Get SCSI Hdd information Starting...\n", "Dravik loaded\n"}},
    // The run logs its start once the platform setting lets it run.
    {"Corvane", {"[QEL_OEM]OemTpm2NvFunction Start\r\n", "[QEL_OEM]Corvane loaded\n"}},
};

// The test-only drivers: the console driver runs before both, the platform
// driver between them (Corvane waits for the trigger it installs), the check
// driver, packaged AFTER Corvane, after them.
constexpr const char *kConsoleFileName = "QemuConsole";
constexpr const char *kPlatformFileName = "QemuPlatform";
constexpr const char *kCheckFileName = "QemuCheck";
