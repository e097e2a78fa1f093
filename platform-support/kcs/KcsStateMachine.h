// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two phases of one KCS transfer, each checking the interface's state
// after every byte: the write phase (WRITE_START, the message, WRITE_END
// before its last byte) and the read phase (each byte acknowledged with
// READ until the BMC goes idle). Neither recovers; a failure leaves the
// interface for the error exit (KcsErrorExit.h).
#pragma once
#include "Uefi/UefiBaseType.h"
#include "kcs/KcsPort.h"

/**
  Writes one request message to the BMC.

  @param[in] Kcs      The interface.
  @param[in] Message  NetFn/LUN, command, data.
  @param[in] Size     Its length, 2 or more.

  @retval EFI_SUCCESS            The BMC took every byte; the last one ends
                                 the write phase.
  @retval EFI_TIMEOUT            The BMC did not take a byte in time.
  @retval EFI_DEVICE_ERROR       The interface left the write state (the BMC
                                 refused the transfer or entered the error
                                 state).
  @retval EFI_INVALID_PARAMETER  Size is below 2.
**/
EFI_STATUS KcsWritePhase(IN CONST KCS_INTERFACE *Kcs, IN CONST UINT8 *Message, IN UINTN Size);

/**
  Reads the response message after a write phase.

  @param[in]  Kcs       The interface.
  @param[out] Response  Receives NetFn/LUN, command, completion code, data.
  @param[in]  Capacity  Its size in bytes.
  @param[out] Size      The number of bytes received.

  @retval EFI_SUCCESS           The BMC sent the whole response and is idle.
  @retval EFI_TIMEOUT           A byte or the end did not come in time.
  @retval EFI_DEVICE_ERROR      The interface entered a state other than read
                                or idle.
  @retval EFI_BUFFER_TOO_SMALL  The BMC sent more than Capacity bytes; the
                                read stopped there, with the interface still
                                in the read state.
**/
EFI_STATUS KcsReadPhase(IN CONST KCS_INTERFACE *Kcs, OUT UINT8 *Response, IN UINTN Capacity, OUT UINTN *Size);
