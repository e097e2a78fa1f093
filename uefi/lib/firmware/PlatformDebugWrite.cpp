// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware flavour of the debug-print service: each line goes to the
// platform's status-code router, whose handlers (serial port, memory log,
// the platform's own) decide where it appears.
#include "Library/DebugLib.h"
#include "Library/StatusCodeDebugLib.h"

namespace {
// The image's FFS file GUID, from the build (derived from the driver's name,
// as fwvol and the EDK II package derive it): handlers that keep records name
// the reporting module by it, as they name EDK II's own modules.
constexpr EFI_GUID mCallerId = CORVANE_CALLER_ID;
}  // namespace

/**
  Reports one formatted message as a debug status code; sends nothing when
  the platform has no status code protocol.

  @param[in] ErrorLevel  Level bits of the message.
  @param[in] Message     The characters.
  @param[in] Length      Number of characters.
**/
VOID PlatformDebugWrite(IN UINTN ErrorLevel, IN CONST CHAR8 *Message, IN UINTN Length) {
  StatusCodeDebugWrite(&mCallerId, ErrorLevel, Message, Length);
}
