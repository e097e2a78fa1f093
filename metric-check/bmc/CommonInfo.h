// SPDX-License-Identifier: BSD-2-Clause-Patent
// CommonInfo: the TPM description every report to the BMC carries, gathered
// once per driver load, and the CredibleDesc text of the current report.
#pragma once
#include "Corvane/VerifyFailRequest.h"
#include "Uefi/UefiBaseType.h"

// PCRBitmap is read with a buffer of this size; its first two words are used.
constexpr UINTN PCR_BITMAP_READ_SIZE = 20;

// All zero at load. Bytes 0-48 are written only by the one gathering.
extern CommonInfo mCommonInfo;
// Set before the gathering starts, so a gathering that fails is not tried
// again and later reports go out with bytes 0-48 zero.
extern BOOLEAN mCommonInfoGathered;

/**
  Gathers the TPM description into mCommonInfo on the first call of the
  driver's life; later calls return at once.

  @retval EFI_SUCCESS  Gathered now (a missing PCRBitmap included), or
                       already tried on an earlier call.
  @retval other        The status of the failed LocateProtocol of
                       QelTcg2InfoProtocol, or of its query for Tcg2TpmInfo;
                       logged, and not tried again.
**/
EFI_STATUS GatherCommonInfoOnce(VOID);
