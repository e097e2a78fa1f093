// The digest logs: a header line, then each byte in its own "%02X " call.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Logs one digest at information level: Header as one line, then the 32
  bytes, one "%02X " call each.

  @param[in] Header  The header text, logged as it stands.
  @param[in] Digest  32 bytes.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS LogMetricDigest(IN CONST CHAR8 *Header, IN CONST UINT8 *Digest);

/**
  Ends a digest log: the "\n" that follows its eighth digest.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS EndMetricDigestLog(VOID);
