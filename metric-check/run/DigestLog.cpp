// The digest logs of the reference and current records.
#include "run/DigestLog.h"

#include "Corvane/NvRecords.h"
#include "Library/DebugLib.h"

/**
  Logs one digest at information level: Header as one line, then the 32
  bytes, one "%02X " call each.

  @param[in] Header  The header text, logged as it stands.
  @param[in] Digest  32 bytes.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS LogMetricDigest(IN CONST CHAR8 *Header, IN CONST UINT8 *Digest) {
  DEBUG((DEBUG_INFO, "%a", Header));
  for (UINTN Index = 0; Index < METRIC_DIGEST_SIZE; Index++) {
    DEBUG((DEBUG_INFO, "%02X ", (UINT32)Digest[Index]));
  }
  return EFI_SUCCESS;
}

/**
  Ends a digest log: the "\n" that follows its eighth digest.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS EndMetricDigestLog(VOID) {
  DEBUG((DEBUG_INFO, "\n"));
  return EFI_SUCCESS;
}
