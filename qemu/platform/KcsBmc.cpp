// SPDX-License-Identifier: BSD-2-Clause-Patent
// KCS transfers: the write phase with WRITE_START and WRITE_END, the read
// phase byte by byte with READ, every wait bounded.
#include "KcsBmc.h"

#include "Library/UefiLib.h"
#include "PortIo.h"

namespace {

constexpr UINT16 kDataPort = 0xCA2;
constexpr UINT16 kStatusPort = 0xCA3;  // status on read, command on write
constexpr UINT8 kObf = 0x01;
constexpr UINT8 kIbf = 0x02;
constexpr UINT8 kStateIdle = 0x00;
constexpr UINT8 kStateRead = 0x40;
constexpr UINT8 kStateWrite = 0x80;
constexpr UINT8 kStateMask = 0xC0;
constexpr UINT8 kWriteStart = 0x61;
constexpr UINT8 kWriteEnd = 0x62;
constexpr UINT8 kRead = 0x68;
// Each wait gives up after about a second.
constexpr UINTN kPolls = 100000;
constexpr UINTN kPollMicroseconds = 10;
// A response longer than this is not a response.
constexpr UINTN kMaxResponse = 300;

UINT8 Status() { return PortRead8(kStatusPort); }

/**
  Waits until (status & Mask) == Value.

  @retval EFI_SUCCESS  Reached.
  @retval EFI_TIMEOUT  Not within the bound.
**/
EFI_STATUS WaitFor(UINT8 Mask, UINT8 Value) {
  for (UINTN Poll = 0; Poll < kPolls; Poll++) {
    if ((Status() & Mask) == Value) {
      return EFI_SUCCESS;
    }
    gBS->Stall(kPollMicroseconds);
  }
  return EFI_TIMEOUT;
}

// Discards a byte the BMC left in the output buffer.
VOID ClearObf() {
  if ((Status() & kObf) != 0) {
    PortRead8(kDataPort);
  }
}

/**
  After a byte or control code was taken: the interface must still be in
  the write state.
**/
EFI_STATUS WaitWriteState() {
  EFI_STATUS Result = WaitFor(kIbf, 0);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  if ((Status() & kStateMask) != kStateWrite) {
    return EFI_DEVICE_ERROR;
  }
  ClearObf();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS KcsSendCommand(IN UINT8 NetFunction, IN UINT8 Lun, IN UINT8 Command, IN CONST UINT8 *Data, IN UINTN Size,
                          OUT UINT8 *Response, IN OUT UINTN *ResponseSize) {
  if (Status() == 0xFF) {
    return EFI_NOT_FOUND;  // nothing decodes the ports
  }
  if (Size != 0 && Data == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The message: NetFn/LUN, command, data; the last byte follows WRITE_END.
  const UINTN Total = 2 + Size;
  auto ByteAt = [&](UINTN Index) -> UINT8 {
    return Index == 0 ? (UINT8)((NetFunction << 2) | (Lun & 3)) : Index == 1 ? Command : Data[Index - 2];
  };
  EFI_STATUS Result = WaitFor(kIbf, 0);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  ClearObf();
  PortWrite8(kStatusPort, kWriteStart);
  if (EFI_ERROR(Result = WaitWriteState())) {
    return Result;
  }
  for (UINTN Index = 0; Index + 1 < Total; Index++) {
    PortWrite8(kDataPort, ByteAt(Index));
    if (EFI_ERROR(Result = WaitWriteState())) {
      return Result;
    }
  }
  PortWrite8(kStatusPort, kWriteEnd);
  if (EFI_ERROR(Result = WaitWriteState())) {
    return Result;
  }
  PortWrite8(kDataPort, ByteAt(Total - 1));

  UINTN Received = 0;
  for (UINTN Count = 0; Count <= kMaxResponse; Count++) {
    if (EFI_ERROR(Result = WaitFor(kIbf, 0))) {
      return Result;
    }
    const UINT8 State = Status() & kStateMask;
    if (State == kStateIdle) {
      // The end: one dummy byte closes the transfer.
      if (!EFI_ERROR(WaitFor(kObf, kObf))) {
        PortRead8(kDataPort);
      }
      *ResponseSize = Received;
      return EFI_SUCCESS;
    }
    if (State != kStateRead) {
      return EFI_DEVICE_ERROR;
    }
    if (EFI_ERROR(Result = WaitFor(kObf, kObf))) {
      return Result;
    }
    const UINT8 Byte = PortRead8(kDataPort);
    if (Received < *ResponseSize) {
      Response[Received++] = Byte;
    }
    PortWrite8(kDataPort, kRead);
  }
  return EFI_DEVICE_ERROR;
}
