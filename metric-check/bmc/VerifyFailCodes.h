// The codes of a verification-failure report and the text each code puts in
// CredibleDesc. The run reports every metric that differs with its code; the
// slot comparison reports each changed disk with VERIFY_FAIL_DISK_SLOT and a
// text of its own.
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
