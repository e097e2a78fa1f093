// SPDX-License-Identifier: BSD-2-Clause-Patent
// The digest logs: a header line, then each byte in its own "%02X " call.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Logs one digest at information level: a header line made from
  HeaderFormat and the metric's name, then the 32 bytes, one "%02X " call
  each.

  @param[in] HeaderFormat  The header's format, with one "%a" for Name.
  @param[in] Name          The metric's name.
  @param[in] Digest        32 bytes.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS LogMetricDigest(IN CONST CHAR8 *HeaderFormat, IN CONST CHAR8 *Name, IN CONST UINT8 *Digest);

/**
  Ends a digest log: the "\n" that follows its eighth digest.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS EndMetricDigestLog(VOID);
