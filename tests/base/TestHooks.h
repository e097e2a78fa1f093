// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the base library handed to the platform hooks during a test.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace basetest {

struct DebugWrite {
  uint64_t Level;
  std::string Text;
};

struct HookRecord {
  std::vector<DebugWrite> DebugWrites;
  std::vector<std::pair<uint16_t, uint8_t>> PortWrites;
  // Each port read is recorded and answers the next entry (0xFF, a bus
  // nothing drives, once they run out).
  std::vector<uint16_t> PortReads;
  std::deque<uint8_t> PortValues;
  // Each RDRAND attempt takes the next entry; an empty queue means failure.
  std::deque<uint32_t> RandomValues;
};

HookRecord &Hooks();
void ResetHooks();

}  // namespace basetest
