// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug-print lines as PI status codes: the firmware flavour's debug-print
// service (uefi/lib/firmware/PlatformDebugWrite.cpp).
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Reports one formatted debug line through the platform's status code
  protocol, as EDK II's status-code DebugLib reports a line: code type
  EFI_DEBUG_CODE, value EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED,
  instance 0, and a DEBUG_STATUS_CODE_RECORD whose format is the line itself
  with each '%' written "%%" and no arguments. A line whose escaped form
  exceeds the record's format room is cut before the character that would not
  fit, never inside a "%%". Nothing is sent when the platform has no status
  code protocol: the protocol is looked up for every line, so one that
  appears later is used from then on, and nothing is kept that could outlive
  the platform it came from.

  @param[in] CallerId    The reporting module's file GUID.
  @param[in] ErrorLevel  Level bits of the line (DEBUG_INFO, DEBUG_ERROR, ...).
  @param[in] Message     The characters (not necessarily NUL-terminated; a NUL
                         ends the line early).
  @param[in] Length      Number of characters.

  @retval EFI_SUCCESS    The status code was reported.
  @retval EFI_NOT_READY  No boot services table is kept yet; nothing sent.
  @retval other          No status code protocol (the LocateProtocol status),
                         nothing sent; or the status the protocol returned.
**/
EFI_STATUS StatusCodeDebugWrite(IN CONST EFI_GUID *CallerId, IN UINTN ErrorLevel, IN CONST CHAR8 *Message,
                                IN UINTN Length);
