// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SCSI commands Dravik sends through an Extended SCSI Pass Thru adapter:
// standard INQUIRY, the two VPD pages it reads, and READ CAPACITY (10)/(16).
// Every command reads into the pass's one 86-byte buffer, cleared first.
#pragma once
#include "Protocol/ExtScsiPassThru.h"
#include "Uefi/UefiBaseType.h"

constexpr UINT32 SCSI_COMMAND_BUFFER_SIZE = 86;
// 3 seconds in the packet's 100 ns units.
constexpr UINT64 SCSI_COMMAND_TIMEOUT = 30000000;

constexpr UINT8 VPD_SUPPORTED_PAGES = 0x00;
constexpr UINT8 VPD_BLOCK_DEVICE_CHARACTERISTICS = 0xB1;

// Standard INQUIRY data fields.
constexpr UINTN INQUIRY_VENDOR_OFFSET = 8;
constexpr UINTN INQUIRY_PRODUCT_OFFSET = 16;
constexpr UINTN INQUIRY_REVISION_OFFSET = 32;
constexpr UINTN INQUIRY_SERIAL_OFFSET = 36;  // first 20 vendor-specific bytes
constexpr UINT8 SCSI_DEVICE_TYPE_ENCLOSURE = 0x0D;

/**
  Sends one data-in command and waits for it (blocking, 3-second time-out).
  The host-adapter status, target status and returned length are not looked at.

  @param[in]  PassThru   The adapter.
  @param[out] Buffer     Receives the data.
  @param[in]  Length     Transfer length in bytes.
  @param[in]  CdbLength  Bytes of Cdb.
  @param[in]  Target     16-byte target ID.
  @param[in]  Lun        Logical unit.
  @param[in]  Cdb        The command block.

  @return The status PassThru returned.
**/
EFI_STATUS ScsiPassThruRead(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, OUT VOID *Buffer, IN UINT32 Length,
                            IN UINT8 CdbLength, IN UINT8 *Target, IN UINT64 Lun, IN UINT8 *Cdb);

/**
  Clears the command buffer and reads the standard INQUIRY data into it.

  @param[in]  PassThru  The adapter.
  @param[in]  Target    16-byte target ID.
  @param[in]  Lun       Logical unit.
  @param[out] Buffer    SCSI_COMMAND_BUFFER_SIZE bytes.

  @return The status of the command.
**/
EFI_STATUS InquiryDeviceStdData(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, IN UINT8 *Target, IN UINT64 Lun,
                                OUT UINT8 *Buffer);

/**
  Clears the command buffer and reads one VPD page into it.

  @param[in]  PassThru  The adapter.
  @param[in]  Target    16-byte target ID.
  @param[in]  Lun       Logical unit.
  @param[in]  PageCode  VPD_SUPPORTED_PAGES or VPD_BLOCK_DEVICE_CHARACTERISTICS.
  @param[out] Buffer    SCSI_COMMAND_BUFFER_SIZE bytes.

  @return The status of the command.
**/
EFI_STATUS InquiryVpdPage(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, IN UINT8 *Target, IN UINT64 Lun,
                          IN UINT8 PageCode, OUT UINT8 *Buffer);

/**
  Reads the capacity in whole GiB (rounded down): READ CAPACITY (10), and
  READ CAPACITY (16) when the 10-byte answer's last LBA is 0xFFFFFFFF.

  @param[in]  PassThru  The adapter.
  @param[in]  Target    16-byte target ID.
  @param[in]  Lun       Logical unit.
  @param[out] Buffer    SCSI_COMMAND_BUFFER_SIZE bytes of command buffer.
  @param[out] Capacity  ((last LBA + 1) x block length) >> 30, on success only.

  @retval EFI_SUCCESS  *Capacity written.
  @retval other        The failing command's status; *Capacity untouched.
**/
EFI_STATUS ReadScsiCapacity(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, IN UINT8 *Target, IN UINT64 Lun,
                            OUT UINT8 *Buffer, OUT UINT64 *Capacity);
