// SPDX-License-Identifier: BSD-2-Clause-Patent
// QEMU's debug console (isa-debugcon), which boot.sh puts at I/O port 0x402
// and records into DEBUG.log. Only the test-only drivers write it: their own
// lines directly, and the lines other modules report as debug status codes
// through the console driver's status-code handler.
#pragma once
#include "Uefi/UefiBaseType.h"

constexpr UINT16 kDebugConsolePort = 0x402;

/**
  Writes characters to the debug console, one port write each.

  @param[in] Text    The characters.
  @param[in] Length  How many.
**/
VOID DebugConsoleWrite(IN CONST CHAR8 *Text, IN UINTN Length);

/**
  Registers, with the platform's status-code router (EFI_RSC_HANDLER_PROTOCOL),
  a handler at TPL_HIGH_LEVEL that writes the text of every debug status code
  to the debug console as it is reported, in the order of the reports, and
  removes it again at ExitBootServices (its code is boot-services memory).
  The text is the record's format with "%%" written as one '%': the drivers
  under test send each line preformatted. A record of another module that
  carries arguments is written with its conversions as they stand.

  @retval EFI_SUCCESS  The handler is registered.
  @retval other        No router (LocateProtocol's status), or Register's or
                       CreateEvent's status.
**/
EFI_STATUS RegisterStatusCodeConsole(VOID);
