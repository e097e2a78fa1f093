// SPDX-License-Identifier: BSD-2-Clause-Patent
// The KCS system interface of a BMC: its two ports, the status register's
// bits and states, the control codes, the status codes it reports after an
// abort, and the bounds this transport puts on every wait and retry.
#pragma once
#include "Uefi/UefiBaseType.h"

// Ports relative to the interface's base: data in and out at the base,
// status on read and command on write at base + 1.
constexpr UINT16 KCS_DATA_PORT_OFFSET = 0;
constexpr UINT16 KCS_COMMAND_STATUS_PORT_OFFSET = 1;

// Status register.
constexpr UINT8 KCS_STATUS_OBF = 0x01;       // the BMC put a byte in the data-out register
constexpr UINT8 KCS_STATUS_IBF = 0x02;       // the BMC has not yet taken the last byte written
constexpr UINT8 KCS_STATUS_SMS_ATN = 0x04;   // the BMC has a message or event for the host
constexpr UINT8 KCS_STATUS_CD = 0x08;        // the last byte written went to the command port
constexpr UINT8 KCS_STATUS_STATE_MASK = 0xC0;
constexpr UINT8 KCS_STATE_IDLE = 0x00;
constexpr UINT8 KCS_STATE_READ = 0x40;
constexpr UINT8 KCS_STATE_WRITE = 0x80;
constexpr UINT8 KCS_STATE_ERROR = 0xC0;
// What the status port reads when nothing decodes it.
constexpr UINT8 KCS_STATUS_ABSENT = 0xFF;

// Control codes: written to the command port, except READ (data port).
constexpr UINT8 KCS_CONTROL_GET_STATUS_ABORT = 0x60;
constexpr UINT8 KCS_CONTROL_WRITE_START = 0x61;
constexpr UINT8 KCS_CONTROL_WRITE_END = 0x62;
constexpr UINT8 KCS_CONTROL_READ = 0x68;
// The byte written to the data port in the abort sequence.
constexpr UINT8 KCS_ABORT_DATA = 0x00;

// Status codes the BMC returns in the abort sequence.
constexpr UINT8 KCS_STATUS_CODE_NO_ERROR = 0x00;
constexpr UINT8 KCS_STATUS_CODE_ABORTED = 0x01;
constexpr UINT8 KCS_STATUS_CODE_ILLEGAL_CONTROL = 0x02;
constexpr UINT8 KCS_STATUS_CODE_LENGTH_ERROR = 0x06;
constexpr UINT8 KCS_STATUS_CODE_UNSPECIFIED = 0xFF;

// Each wait for IBF to clear or OBF to set is bounded by 5 seconds: a BMC
// takes a byte in microseconds and answers in milliseconds, and the bound
// leaves room for a BMC busy with a slow command without letting a dead one
// hold the boot. The status is polled every 10 microseconds.
constexpr UINTN KCS_WAIT_TIMEOUT_US = 5000000;
constexpr UINTN KCS_POLL_INTERVAL_US = 10;
// The error exit (GET_STATUS/ABORT) is tried up to 3 times before the
// interface is declared failed.
constexpr UINTN KCS_ABORT_ATTEMPTS = 3;
// A transfer the BMC aborted before it had the whole request is sent again,
// up to 3 attempts in all. One aborted later is not: the BMC may have acted
// on it.
constexpr UINTN KCS_TRANSFER_ATTEMPTS = 3;
// A request answered "node busy" (completion code 0xC0) was not acted on; it
// is sent again after 10 ms, up to 3 attempts in all.
constexpr UINTN KCS_BUSY_ATTEMPTS = 3;
constexpr UINTN KCS_BUSY_RETRY_STALL_US = 10000;

// A message: NetFn/LUN, command, then data (request) or completion code and
// data (response). The protocol's sizes are 8-bit, so no request has more
// than 255 data bytes and no response more than 255 bytes after its header.
constexpr UINTN KCS_MESSAGE_HEADER_SIZE = 2;
constexpr UINTN KCS_MAX_REQUEST_SIZE = KCS_MESSAGE_HEADER_SIZE + 0xFF;
constexpr UINTN KCS_MAX_RESPONSE_SIZE = KCS_MESSAGE_HEADER_SIZE + 0xFF;
