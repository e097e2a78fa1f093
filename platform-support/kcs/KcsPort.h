// SPDX-License-Identifier: BSD-2-Clause-Patent
// The registers of one KCS interface and the bounded waits on its status.
#pragma once
#include "Uefi/UefiBaseType.h"

struct KCS_INTERFACE {
  UINT16 DataPort;           // base: data in (write) and data out (read)
  UINT16 CommandStatusPort;  // base + 1: command (write) and status (read)
  // Set when a transfer left the BMC holding a byte it never took; the next
  // transfer then looks once instead of waiting out the full bound again.
  BOOLEAN Hung;
};

/**
  Describes the interface at a base port.

  @param[out] Kcs   The interface.
  @param[in]  Base  Its data port; the command/status port follows it.
**/
VOID KcsInitInterface(OUT KCS_INTERFACE *Kcs, IN UINT16 Base);

/** @return The status register. */
UINT8 KcsReadStatus(IN CONST KCS_INTERFACE *Kcs);
/** @return The data-out register (reading it clears OBF). */
UINT8 KcsReadData(IN CONST KCS_INTERFACE *Kcs);
/** Writes a byte to the data-in register (sets IBF). */
VOID KcsWriteData(IN CONST KCS_INTERFACE *Kcs, IN UINT8 Value);
/** Writes a control code to the command register (sets IBF). */
VOID KcsWriteCommand(IN CONST KCS_INTERFACE *Kcs, IN UINT8 Value);

/**
  Waits until the BMC has taken the last byte written (IBF clear).

  @param[in]  Kcs     The interface.
  @param[out] Status  The status register as it read with IBF clear.

  @retval EFI_SUCCESS  IBF is clear.
  @retval EFI_TIMEOUT  Still set after KCS_WAIT_TIMEOUT_US.
**/
EFI_STATUS KcsWaitIbfClear(IN CONST KCS_INTERFACE *Kcs, OUT UINT8 *Status);

/**
  Waits until the BMC has put a byte in the data-out register (OBF set).

  @param[in] Kcs  The interface.

  @retval EFI_SUCCESS  OBF is set.
  @retval EFI_TIMEOUT  Still clear after KCS_WAIT_TIMEOUT_US.
**/
EFI_STATUS KcsWaitObfSet(IN CONST KCS_INTERFACE *Kcs);

/**
  Waits until the BMC has taken the last byte written (IBF clear) and checks
  that the interface is then in State.

  @param[in] Kcs    The interface.
  @param[in] State  The wanted state (KCS_STATE_xxx).

  @retval EFI_SUCCESS       IBF is clear, in State.
  @retval EFI_TIMEOUT       IBF still set after KCS_WAIT_TIMEOUT_US.
  @retval EFI_DEVICE_ERROR  The interface is in another state.
**/
EFI_STATUS KcsWaitIbfClearInState(IN CONST KCS_INTERFACE *Kcs, IN UINT8 State);

/**
  Waits for a byte in the data-out register (OBF set) and reads it.

  @param[in]  Kcs   The interface.
  @param[out] Byte  The byte read.

  @retval EFI_SUCCESS  *Byte read.
  @retval EFI_TIMEOUT  OBF still clear after KCS_WAIT_TIMEOUT_US.
**/
EFI_STATUS KcsReadByte(IN CONST KCS_INTERFACE *Kcs, OUT UINT8 *Byte);

/**
  Reads and drops a byte the BMC left in the data-out register, if any.

  @param[in] Kcs  The interface.
**/
VOID KcsClearObf(IN CONST KCS_INTERFACE *Kcs);
