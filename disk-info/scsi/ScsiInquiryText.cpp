// SPDX-License-Identifier: BSD-2-Clause-Patent
// Vendor, model, revision and serial texts of a SCSI entry.
#include "scsi/ScsiInquiryText.h"

#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "scsi/ScsiCommands.h"

// Cuts standard INQUIRY data into an entry's fixed-width texts, then left-aligns the serial in
// place. The copies add no terminator, so the text fields must arrive cleared.
EFI_STATUS CopyInquiryTexts(IN CONST UINT8 *Inquiry, IN UINTN VendorBytes, IN OUT DiskEntry *Entry) {
  if (VendorBytes > 8) {
    return EFI_INVALID_PARAMETER;
  }
  CopyMem(Entry->VendorName, Inquiry + INQUIRY_VENDOR_OFFSET, VendorBytes);
  DEBUG((DEBUG_INFO, "VendorName = %a\n", Entry->VendorName));
  CopyMem(Entry->ModelName, Inquiry + INQUIRY_PRODUCT_OFFSET, 16);
  DEBUG((DEBUG_INFO, "ModelName = %a\n", Entry->ModelName));
  CopyMem(Entry->FirmwareVersion, Inquiry + INQUIRY_REVISION_OFFSET, 4);
  DEBUG((DEBUG_INFO, "FirmwareVersion = %a\n", Entry->FirmwareVersion));
  CopyMem(Entry->SerialNumber, Inquiry + INQUIRY_SERIAL_OFFSET, SCSI_SERIAL_LENGTH);
  DEBUG((DEBUG_INFO, "SerialNumber = %a\n", Entry->SerialNumber));
  return TrimSerialLeadingBlanks(Entry->SerialNumber);
}

EFI_STATUS TrimSerialLeadingBlanks(IN OUT CHAR8 *Serial) {
  UINTN Blanks = 0;
  // The bound is tested first, so an all-blank serial stops at 20.
  while (Blanks < SCSI_SERIAL_LENGTH && Serial[Blanks] == ' ') {
    Blanks++;
  }
  if (Blanks == 0 || Blanks == SCSI_SERIAL_LENGTH) {
    return EFI_SUCCESS;
  }
  // With 5 blanks, 15 bytes move from offset 5 to 0. The ranges overlap, which CopyMem allows.
  // Clearing bytes 15 to 19 then removes the leftover tail.
  CopyMem(Serial, Serial + Blanks, SCSI_SERIAL_LENGTH - Blanks);
  ZeroMem(Serial + SCSI_SERIAL_LENGTH - Blanks, Blanks);
  return EFI_SUCCESS;
}
