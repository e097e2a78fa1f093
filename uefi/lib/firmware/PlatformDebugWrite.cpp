// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware flavour of the debug-print service: each line goes to the
// platform's status-code router as a debug status code, in the record EDK
// II's status-code DebugLib sends; the router's handlers (serial port, memory
// log, the platform's own) decide where it appears.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/StatusCodeDebugLib.h"
#include "Library/UefiLib.h"
#include "Protocol/StatusCode.h"

// gEfiCallerIdGuid, the image's FFS file GUID, under EDK II's name for it:
// handlers that keep records name the reporting module by it, as they name
// EDK II's own modules. The CMake build derives it from the driver's name, as
// fwvol does; an EDK II build's AutoGen defines it from the INF's FILE_GUID
// (the same GUID).
#if defined(CORVANE_CALLER_ID)
namespace {
constexpr EFI_GUID gEfiCallerIdGuid = CORVANE_CALLER_ID;
}  // namespace
#endif

EFI_STATUS StatusCodeDebugWrite(IN CONST EFI_GUID *CallerId, IN UINTN ErrorLevel, IN CONST CHAR8 *Message,
                                IN UINTN Length) {
  if (gBS == NULL) {
    return EFI_NOT_READY;
  }
  // Looked up for every line rather than kept: the lookup is one walk of the
  // protocol database, a router that starts after this module is found, and
  // no pointer outlives the platform that handed it out.
  EFI_STATUS_CODE_PROTOCOL *StatusCode = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, NULL, (VOID **)&StatusCode);
  if (EFI_ERROR(Status) || StatusCode == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }

  // The argument slots and the bytes past the format stay zero.
  DEBUG_STATUS_CODE_RECORD Record;
  ZeroMem(&Record, sizeof(Record));
  // The line goes as a format without arguments, so each '%' is doubled.
  UINTN Out = 0;
  for (UINTN In = 0; In < Length && Message[In] != '\0'; In++) {
    const UINTN Need = Message[In] == '%' ? 2 : 1;
    if (Out + Need > DEBUG_STATUS_CODE_FORMAT_SIZE - 1) {
      break;
    }
    Record.Format[Out++] = Message[In];
    if (Need == 2) {
      Record.Format[Out++] = '%';
    }
  }
  Record.Header.HeaderSize = (UINT16)sizeof(EFI_STATUS_CODE_DATA);
  Record.Header.Size = (UINT16)(DEBUG_STATUS_CODE_FIXED_SIZE + Out + 1);
  CopyMem(&Record.Header.Type, &gEfiStatusCodeDataTypeDebugGuid, sizeof(EFI_GUID));
  Record.DebugInfo.ErrorLevel = (UINT32)ErrorLevel;
  return StatusCode->ReportStatusCode(EFI_DEBUG_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED, 0, CallerId,
                                      &Record.Header);
}

/**
  Reports one formatted message as a debug status code; sends nothing when
  the platform has no status code protocol.

  @param[in] ErrorLevel  Level bits of the message.
  @param[in] Message     The characters.
  @param[in] Length      Number of characters.
**/
VOID PlatformDebugWrite(IN UINTN ErrorLevel, IN CONST CHAR8 *Message, IN UINTN Length) {
  StatusCodeDebugWrite(&gEfiCallerIdGuid, ErrorLevel, Message, Length);
}
