// SPDX-License-Identifier: BSD-2-Clause-Patent
// The digest logs of the reference and current records.
#include "run/DigestLog.h"

#include "Corvane/NvRecords.h"
#include "Library/DebugLib.h"

EFI_STATUS LogMetricDigest(IN CONST CHAR8 *HeaderFormat, IN CONST CHAR8 *Name, IN CONST UINT8 *Digest) {
  DEBUG((DEBUG_INFO, HeaderFormat, Name));
  for (UINTN Index = 0; Index < METRIC_DIGEST_SIZE; Index++) {
    // Byte 10 prints as "0A "; the row stays open until the next header's leading newline ends it.
    DEBUG((DEBUG_INFO, "%02X ", (UINT32)Digest[Index]));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EndMetricDigestLog(VOID) {
  // No header follows the last digest, so its row is ended here.
  DEBUG((DEBUG_INFO, "\n"));
  return EFI_SUCCESS;
}
