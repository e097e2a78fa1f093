// SPDX-License-Identifier: BSD-2-Clause-Patent
// The OEM IPMI request Corvane sends the BMC for every item its run finds
// changed, byte by byte, as the driver builds it and the host tools and tests
// decode it: the report codes and the CredibleDesc text of each, the 97-byte
// CommonInfo (the TPM description and the text) and the 107-byte request
// around it.
#pragma once
#include "Uefi/UefiBaseType.h"

constexpr UINT8 VERIFY_FAIL_SECURE_BOOT = 0;
constexpr UINT8 VERIFY_FAIL_PK = 1;
constexpr UINT8 VERIFY_FAIL_KEK = 2;
constexpr UINT8 VERIFY_FAIL_DB = 3;
constexpr UINT8 VERIFY_FAIL_DBX = 4;
constexpr UINT8 VERIFY_FAIL_DISK_SLOT = 5;  // the caller's own 32 bytes
constexpr UINT8 VERIFY_FAIL_GPT = 6;
constexpr UINT8 VERIFY_FAIL_BOOT_ORDER = 7;

// CredibleDesc: the text of one report, NUL-terminated when formatted here.
constexpr UINTN CREDIBLE_DESC_SIZE = 32;

// Indexed by code. NULL: the report's own text is not fixed (code 5 takes the
// caller's bytes); a code past the table leaves the field zero.
inline constexpr CONST CHAR8 *mVerifyFailTexts[] = {
    "SecureBoot Verify Fail",  // 0
    "PK Verify Fail",          // 1
    "KEK Verify Fail",         // 2
    "DB Verify Fail",          // 3
    "DBx Verify Fail",         // 4
    NULL,                      // 5
    "GPT Verify Fail",         // 6
    "BootOrder Verify Fail",   // 7
};
static_assert(sizeof(mVerifyFailTexts) / sizeof(mVerifyFailTexts[0]) == VERIFY_FAIL_BOOT_ORDER + 1,
              "one text slot per code");

// Code 5 with a fixed text of its own: the disk inventory changed and the
// disks could not be compared slot by slot (the slot list unreadable or not
// trusted), so the one report says the inventory changed.
inline constexpr CONST CHAR8 mInventoryUnverifiedText[] = "SN Verify Fail";

constexpr UINTN COMMON_INFO_VERSION_TEXT_SIZE = 40;
// Bits 0-4 of each PCRBitmap word name the PCR banks the BMC is told of.
constexpr UINT32 COMMON_INFO_BANK_BITS = 0x1F;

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

// The request: NetFn 0x3C (OEM), LUN 0, command 0x01; a 10-byte header, then CommonInfo.
constexpr UINT8 VERIFY_FAIL_NET_FUNCTION = 0x3C;  // OEM
constexpr UINT8 VERIFY_FAIL_LUN = 0;
constexpr UINT8 VERIFY_FAIL_COMMAND = 0x01;
constexpr UINTN VERIFY_FAIL_HEADER_SIZE = 10;
constexpr UINTN VERIFY_FAIL_REQUEST_SIZE = VERIFY_FAIL_HEADER_SIZE + sizeof(CommonInfo);
static_assert(VERIFY_FAIL_REQUEST_SIZE == 107, "the request is the header and CommonInfo");
