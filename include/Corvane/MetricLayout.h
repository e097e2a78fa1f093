// SPDX-License-Identifier: BSD-2-Clause-Patent
// Corvane's eight metrics as they leave the driver: the index of each (the
// order of both digest records), the name its digest goes by, where that
// digest sits in each record and the report code sent when it differs.
// The driver's own metric table (how each is measured, what is logged) is
// checked against this one at compile time.
#pragma once
#include "Corvane/NvRecords.h"
#include "Corvane/VerifyFailRequest.h"
#include "Uefi/UefiBaseType.h"

constexpr UINT8 METRIC_SECURE_BOOT = 0;
constexpr UINT8 METRIC_PK = 1;
constexpr UINT8 METRIC_KEK = 2;
constexpr UINT8 METRIC_DB = 3;
constexpr UINT8 METRIC_DBX = 4;
constexpr UINT8 METRIC_SN = 5;
constexpr UINT8 METRIC_GPT = 6;
constexpr UINT8 METRIC_BOOT_ORDERS = 7;

// SnHash has no report of its own: a change leads to the slot comparison,
// which reports each changed disk.
constexpr UINT8 METRIC_NO_REPORT = 0xFF;

struct METRIC_LAYOUT {
  UINT8 Index;
  CONST CHAR8 *Name;       // the record field: "SecureBootHash", ..., "BootOrdersHash"
  UINT16 CurrentOffset;    // in MetricCurrentRecord
  UINT16 ReferenceOffset;  // in MetricReferenceRecord
  UINT8 VerifyFailCode;    // METRIC_NO_REPORT for SnHash
};

#define METRIC_LAYOUT_ROW(Index, Field, Code)                                                                    \
  {Index, #Field, (UINT16) __builtin_offsetof(MetricCurrentRecord, Field),                                     \
   (UINT16) __builtin_offsetof(MetricReferenceRecord, Field), Code}

inline constexpr METRIC_LAYOUT mMetricLayout[METRIC_COUNT] = {
    METRIC_LAYOUT_ROW(METRIC_SECURE_BOOT, SecureBootHash, VERIFY_FAIL_SECURE_BOOT),
    METRIC_LAYOUT_ROW(METRIC_PK, PkHash, VERIFY_FAIL_PK),
    METRIC_LAYOUT_ROW(METRIC_KEK, KekHash, VERIFY_FAIL_KEK),
    METRIC_LAYOUT_ROW(METRIC_DB, DbHash, VERIFY_FAIL_DB),
    METRIC_LAYOUT_ROW(METRIC_DBX, DbxHash, VERIFY_FAIL_DBX),
    METRIC_LAYOUT_ROW(METRIC_SN, SnHash, METRIC_NO_REPORT),
    METRIC_LAYOUT_ROW(METRIC_GPT, GptHash, VERIFY_FAIL_GPT),
    METRIC_LAYOUT_ROW(METRIC_BOOT_ORDERS, BootOrdersHash, VERIFY_FAIL_BOOT_ORDER),
};

#undef METRIC_LAYOUT_ROW
