// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug status codes onto the debug console: how the lines of the drivers
// under test reach DEBUG.log in the QEMU boots.
#include "DebugConsole.h"
#include "Library/BaseMemoryLib.h"
#include "Library/UefiLib.h"
#include "Protocol/StatusCode.h"

namespace {

EFI_RSC_HANDLER_PROTOCOL *mRouter = NULL;
EFI_EVENT mExitBootServicesEvent = NULL;

/**
  The status-code handler: writes a debug record's text to the console.

  @param[in] Type      The status code type.
  @param[in] Value     The status code value (not used).
  @param[in] Instance  The instance (not used).
  @param[in] CallerId  The reporting module (not used).
  @param[in] Data      The extended data, or NULL.

  @retval EFI_SUCCESS  Always: a handler's status is not looked at.
**/
EFI_STATUS EFIAPI WriteDebugStatusCode(IN EFI_STATUS_CODE_TYPE Type, IN EFI_STATUS_CODE_VALUE Value,
                                       IN UINT32 Instance, IN EFI_GUID *CallerId, IN EFI_STATUS_CODE_DATA *Data) {
  (VOID) Value;
  (VOID) Instance;
  (VOID) CallerId;
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) != EFI_DEBUG_CODE || Data == NULL ||
      !CompareGuid(&Data->Type, &gEfiStatusCodeDataTypeDebugGuid)) {
    return EFI_SUCCESS;
  }
  // The format follows the level and the argument slots; the data size bounds it.
  constexpr UINTN FormatOffset = sizeof(EFI_DEBUG_INFO) + DEBUG_STATUS_CODE_ARGUMENT_SLOTS * 8;
  if (Data->Size <= FormatOffset) {
    return EFI_SUCCESS;
  }
  // The record's data follows its header, HeaderSize bytes from its start.
  CONST CHAR8 *Format = (CONST CHAR8 *)Data + Data->HeaderSize + FormatOffset;
  const UINTN Room = Data->Size - FormatOffset;
  for (UINTN Index = 0; Index < Room && Format[Index] != '\0'; Index++) {
    if (Format[Index] == '%' && Index + 1 < Room && Format[Index + 1] == '%') {
      Index++;
    }
    DebugConsoleWrite(&Format[Index], 1);
  }
  return EFI_SUCCESS;
}

/**
  ExitBootServices: the handler's code goes away with boot-services memory,
  so it leaves the router first.

  @param[in] Event    The event.
  @param[in] Context  Not used.
**/
VOID EFIAPI UnregisterAtExitBootServices(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  mRouter->Unregister(WriteDebugStatusCode);
}

}  // namespace

EFI_STATUS RegisterStatusCodeConsole(VOID) {
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiRscHandlerProtocolGuid, NULL, (VOID **)&mRouter);
  if (EFI_ERROR(Status) || mRouter == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Status = gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, UnregisterAtExitBootServices, NULL,
                            &mExitBootServicesEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = mRouter->Register(WriteDebugStatusCode, TPL_HIGH_LEVEL);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(mExitBootServicesEvent);
  }
  return Status;
}
