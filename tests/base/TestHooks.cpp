// SPDX-License-Identifier: BSD-2-Clause-Patent
// The three platform hooks of the host flavour, recording into Hooks().
#include "TestHooks.h"

#include "Library/HostHooks.h"

namespace basetest {

HookRecord &Hooks() {
  static HookRecord Record;
  return Record;
}

// Assigning a fresh record also drops queued port and random values a test left unused, so they
// cannot answer the next one.
void ResetHooks() { Hooks() = HookRecord(); }

}  // namespace basetest

extern "C" VOID EmuDebugWrite(UINTN Level, CONST CHAR8 *Message, UINTN Length) {
  // The text is copied by Length, so Message needs no terminating NUL.
  basetest::Hooks().DebugWrites.push_back({Level, std::string(Message, Length)});
}

extern "C" VOID EmuIoWrite8(UINT16 Port, UINT8 Value) { basetest::Hooks().PortWrites.emplace_back(Port, Value); }

extern "C" UINT8 EmuIoRead8(UINT16 Port) {
  auto &Hooks = basetest::Hooks();
  Hooks.PortReads.push_back(Port);
  if (Hooks.PortValues.empty()) return 0xFF;
  const UINT8 Value = Hooks.PortValues.front();
  Hooks.PortValues.pop_front();
  return Value;
}

extern "C" BOOLEAN EmuRdRand32(UINT32 *Value) {
  auto &Queue = basetest::Hooks().RandomValues;
  if (Queue.empty()) {
    // *Value is left untouched here, so a caller must check the result before using it.
    return FALSE;
  }
  *Value = Queue.front();
  Queue.pop_front();
  return TRUE;
}
