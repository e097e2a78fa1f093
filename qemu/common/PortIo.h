// SPDX-License-Identifier: BSD-2-Clause-Patent
// x86 port I/O for the test-only drivers (fw_cfg, CMOS, the debug port):
// fw_cfg needs a 16-bit write, which the base library does not offer.
#pragma once
#include "Uefi/UefiBaseType.h"

inline UINT8 PortRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline VOID PortWrite8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

inline VOID PortWrite16(UINT16 Port, UINT16 Value) { __asm__ volatile("outw %0, %1" : : "a"(Value), "Nd"(Port)); }
