// The digest logs of the reference and current records.
#include "run/DigestLog.h"

#include "Corvane/NvRecords.h"
#include "Library/DebugLib.h"

/**
  Logs one digest at information level: a header line made from
  HeaderFormat and the metric's name, then the 32 bytes, one "%02X " call
  each.

  @param[in] HeaderFormat  The header's format, with one "%a" for Name.
  @param[in] Name          The metric's name.
  @param[in] Digest        32 bytes.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS LogMetricDigest(IN CONST CHAR8 *HeaderFormat, IN CONST CHAR8 *Name, IN CONST UINT8 *Digest) {
  DEBUG((DEBUG_INFO, HeaderFormat, Name));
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
