// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hooks through which the host flavour of the base library reaches the
// platform without a UEFI service. They are exported from the program so
// that the driver modules it loads bind to them, and they are not platform
// calls: nothing here is counted or failed.
#include "Library/HostHooks.h"

#include "PlatformImpl.h"

#define EMU_EXPORT extern "C" __attribute__((visibility("default"), used))

EMU_EXPORT VOID EmuDebugWrite(UINTN Level, CONST CHAR8 *Message, UINTN Length) {
  emu::Platform::Current().DebugWrite(Level, Message, Length);
}

EMU_EXPORT VOID EmuIoWrite8(UINT16 Port, UINT8 Value) { emu::Platform::Current().IoWrite8(Port, Value); }

EMU_EXPORT UINT8 EmuIoRead8(UINT16 Port) { return emu::Platform::Current().IoRead8(Port); }

EMU_EXPORT BOOLEAN EmuRdRand32(UINT32 *Value) { return emu::Platform::Current().RdRand32(Value) ? TRUE : FALSE; }

namespace emu {

void KeepHostHooks() {
  // Taking the addresses keeps this object, and so the exported hooks, in
  // every program that constructs a platform.
  static void *volatile Hooks[] = {reinterpret_cast<void *>(&EmuDebugWrite), reinterpret_cast<void *>(&EmuIoWrite8),
                                   reinterpret_cast<void *>(&EmuIoRead8),
                                   reinterpret_cast<void *>(&EmuRdRand32)};
  (void)Hooks;
}

}  // namespace emu
