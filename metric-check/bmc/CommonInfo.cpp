// SPDX-License-Identifier: BSD-2-Clause-Patent
// The one gathering of CommonInfo: vendor, version and information byte from
// QelTcg2InfoProtocol, the two PCR-bank bitmaps from the PCRBitmap variable.
#include "bmc/CommonInfo.h"

#include "Guid/Variables.h"
#include "bmc/LocateInterface.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteStream.h"
#include "Library/DebugLib.h"
#include "Library/PrintLib.h"
#include "Library/UefiLib.h"
#include "Protocol/PlatformOem.h"

CommonInfo mCommonInfo = {};
BOOLEAN mCommonInfoGathered = FALSE;

namespace {

constexpr CONST CHAR16 *PCR_BITMAP_VARIABLE_NAME = u"PCRBitmap";

struct TPM_VENDOR_CODE {
  UINT32 Manufacturer;  // as Tcg2TpmInfo holds it, host order
  UINT8 TpmVendorCode;
};

constexpr TPM_VENDOR_CODE mTpmVendorCodes[] = {
    {0x4E545A00, 1},  // "NTZ"
    {0x49465800, 2},  // "IFX"
    {0x4E544300, 3},  // "NTC"
};

/**
  Looks up the vendor code of a TPM manufacturer value.

  @param[in]  Manufacturer   The manufacturer value of Tcg2TpmInfo.
  @param[out] TpmVendorCode  1, 2 or 3 for a known vendor, else 0.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS LookUpTpmVendorCode(IN UINT32 Manufacturer, OUT UINT8 *TpmVendorCode) {
  *TpmVendorCode = 0;
  for (CONST TPM_VENDOR_CODE &Entry : mTpmVendorCodes) {
    if (Entry.Manufacturer == Manufacturer) {
      *TpmVendorCode = Entry.TpmVendorCode;
    }
  }
  return EFI_SUCCESS;
}

/**
  Reads the PCRBitmap variable and keeps bits 0-4 of its first two words.

  @param[out] Info  The record whose two bank bitmaps are set; both stay zero
                    when the read fails.

  @retval EFI_SUCCESS  Always; a missing or oversized variable is logged by
                       its status and leaves both bitmaps zero.
**/
EFI_STATUS ReadPcrBitmap(OUT CommonInfo *Info) {
  // Zero-filled first: a variable shorter than 8 bytes reads as zero in the
  // words, or the parts of words, it does not cover.
  UINT8 Bitmap[PCR_BITMAP_READ_SIZE];
  ZeroMem(Bitmap, sizeof(Bitmap));
  UINTN Size = sizeof(Bitmap);
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(PCR_BITMAP_VARIABLE_NAME), &gPcrBitmapVariableGuid, NULL, &Size, Bitmap);
  DEBUG((DEBUG_INFO, "Get PCRBitmap %r\n", Status));
  if (EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  // The buffer holds both words whatever the variable's size.
  static_assert(sizeof(Bitmap) >= 2 * sizeof(UINT32), "two bitmap words");
  UINT32 Word0 = ReadUnaligned32(Bitmap);
  UINT32 Word1 = ReadUnaligned32(Bitmap + sizeof(UINT32));
  Info->SupporthashPolicy = (UINT16)(Word0 & COMMON_INFO_BANK_BITS);
  Info->SecondBankBitmap = (UINT16)(Word1 & COMMON_INFO_BANK_BITS);
  return EFI_SUCCESS;
}

}  // namespace

/**
  Gathers the TPM description into mCommonInfo on the first call of the
  driver's life; later calls return at once.

  @retval EFI_SUCCESS  Gathered now (a missing PCRBitmap included), or
                       already tried on an earlier call.
  @retval other        The status of the failed LocateProtocol of
                       QelTcg2InfoProtocol, or of its query for Tcg2TpmInfo;
                       logged, and not tried again.
**/
EFI_STATUS GatherCommonInfoOnce(VOID) {
  if (mCommonInfoGathered) {
    return EFI_SUCCESS;
  }
  mCommonInfoGathered = TRUE;

  QEL_TCG2_INFO_PROTOCOL *TpmInfoProtocol;
  EFI_STATUS Status = LocateInterface(&gQelTcg2InfoProtocolGuid, (VOID **)&TpmInfoProtocol);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "QelTcg2InfoProtocol %r\n", Status));
    return Status;
  }
  TCG2_TPM_INFO *TpmInfo = NULL;
  Status = TpmInfoProtocol->GetTpmInfo(TpmInfoProtocol, &TpmInfo);
  // A success without a record is a platform fault; treated as a failed
  // query rather than read through.
  if (!EFI_ERROR(Status) && TpmInfo == NULL) {
    Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Tcg2TpmInfo %r\n", Status));
    return Status;
  }

  // Reserved48 and the rest stay zero from here.
  ZeroMem(&mCommonInfo, sizeof(mCommonInfo));
  mCommonInfo.Format[0] = COMMON_INFO_FORMAT_0;
  mCommonInfo.Format[1] = COMMON_INFO_FORMAT_1;
  LookUpTpmVendorCode(TpmInfo->Manufacturer, &mCommonInfo.TpmVendorCode);
  AsciiSPrint(mCommonInfo.TpmVersion, sizeof(mCommonInfo.TpmVersion), "%d.%d", TpmInfo->Version >> 16,
              TpmInfo->Version & 0xFFFF);
  ReadPcrBitmap(&mCommonInfo);
  mCommonInfo.TpmInfoByte = TpmInfo->InfoByte;
  return EFI_SUCCESS;
}
