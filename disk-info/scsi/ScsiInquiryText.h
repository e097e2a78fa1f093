// SPDX-License-Identifier: BSD-2-Clause-Patent
// The texts of a SCSI disk entry, taken from standard INQUIRY data.
#pragma once
#include "HddInfoProtocol.h"

constexpr UINTN SCSI_SERIAL_LENGTH = 20;

/**
  Copies vendor, product, revision and serial bytes from standard INQUIRY data
  into an entry, blanks included, logging each text after its copy, and then
  removes the serial's leading blanks.

  @param[in]     Inquiry      Standard INQUIRY data (at least 56 bytes).
  @param[in]     VendorBytes  Vendor bytes to copy: 8 for a disk, 4 for an adapter.
  @param[in,out] Entry        The entry; its text fields end in zero as cleared.

  @retval EFI_SUCCESS            Texts copied.
  @retval EFI_INVALID_PARAMETER  VendorBytes is larger than the vendor field; nothing copied.
**/
EFI_STATUS CopyInquiryTexts(IN CONST UINT8 *Inquiry, IN UINTN VendorBytes, IN OUT DiskEntry *Entry);

/**
  Removes leading blanks from a 20-byte serial: with n blanks (1 to 19) at its
  start, the 20 - n bytes after them move to the start and the last n bytes
  become zero. No leading blank, or 20 blanks, leaves it unchanged; trailing
  blanks always stay.

  @param[in,out] Serial  20 bytes.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS TrimSerialLeadingBlanks(IN OUT CHAR8 *Serial);
