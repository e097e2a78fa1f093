// CommonInfo: the TPM description every report to the BMC carries, gathered
// once per driver load, and the CredibleDesc text of the current report.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "bmc/VerifyFailCodes.h"

constexpr UINTN COMMON_INFO_VERSION_TEXT_SIZE = 40;
// Bits 0-4 of each PCRBitmap word name the PCR banks the BMC is told of.
constexpr UINT32 COMMON_INFO_BANK_BITS = 0x1F;
// PCRBitmap is read with a buffer of this size; its first two words are used.
constexpr UINTN PCR_BITMAP_READ_SIZE = 20;

#pragma pack(push, 1)
struct CommonInfo {
  UINT8 Format[2];  // 0x01, 0x14
  UINT8 TpmVendorCode;
  CHAR8 TpmVersion[COMMON_INFO_VERSION_TEXT_SIZE];  // "%d.%d", zero-filled
  UINT16 SupporthashPolicy;                         // bits 0-4 of PCRBitmap word 0
  UINT16 SecondBankBitmap;                          // bits 0-4 of PCRBitmap word 1
  UINT8 TpmInfoByte;                                // byte 24 of Tcg2TpmInfo
  UINT8 Reserved48;
  CHAR8 CredibleDesc[CREDIBLE_DESC_SIZE];
  UINT8 Reserved81[16];  // never written
};
#pragma pack(pop)
CHECK_SIZE(CommonInfo, 97);
CHECK_OFFSET(CommonInfo, Format, 0);
CHECK_OFFSET(CommonInfo, TpmVendorCode, 2);
CHECK_OFFSET(CommonInfo, TpmVersion, 3);
CHECK_OFFSET(CommonInfo, SupporthashPolicy, 43);
CHECK_OFFSET(CommonInfo, SecondBankBitmap, 45);
CHECK_OFFSET(CommonInfo, TpmInfoByte, 47);
CHECK_OFFSET(CommonInfo, Reserved48, 48);
CHECK_OFFSET(CommonInfo, CredibleDesc, 49);
CHECK_OFFSET(CommonInfo, Reserved81, 81);

constexpr UINT8 COMMON_INFO_FORMAT_0 = 0x01;
constexpr UINT8 COMMON_INFO_FORMAT_1 = 0x14;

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
