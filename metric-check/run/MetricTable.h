// SPDX-License-Identifier: BSD-2-Clause-Patent
// The eight metrics in one table: where each digest sits in both records,
// how it is measured, the report code when it differs, and every text the
// run logs for it. The measurement, the digest logs and the comparison all
// walk this table; only their orders differ.
#pragma once
#include "Corvane/MetricLayout.h"
#include "Corvane/NvRecords.h"
#include "Corvane/VerifyFailRequest.h"
#include "Uefi/UefiBaseType.h"

// What a measuring routine may read besides the platform: the inventory the
// run holds (none when the collection handed over no buffer).
struct METRIC_INPUT {
  CONST UINT8 *DiskInventory;
  UINT32 InventoryLength;
};

// Where a metric's digest comes from: a UEFI variable (global, or in the
// image security database), the disk inventory, or the GPT.
enum METRIC_SOURCE : UINT8 {
  METRIC_FROM_GLOBAL_VARIABLE,
  METRIC_FROM_SECURITY_DATABASE,
  METRIC_FROM_INVENTORY,
  METRIC_FROM_GPT,
};

// The names of the measured variables, in one packed string like
// mMetricNames below: a row holds the offset of its name in characters.
inline constexpr CONST CHAR16 *mMetricVariableNames = u"SecureBoot\0PK\0KEK\0db\0dbx\0BootOrder";

struct METRIC_DESCRIPTOR {
  UINT8 Index;
  UINT8 CurrentOffset;     // in MetricCurrentRecord, whose 256 bytes a byte spans
  UINT16 ReferenceOffset;  // in MetricReferenceRecord
  UINT8 VerifyFailCode;    // METRIC_NO_REPORT for SnHash
  UINT8 NameOffset;        // in mMetricNames: the name of the change line and the reference log
  UINT8 CurrentNameOffset;     // in mMetricNames: the name of the current log
  BOOLEAN ChangedTwice;        // the change line says "Changed" twice
  UINT8 Source;                // a METRIC_SOURCE
  UINT8 VariableNameOffset;    // in mMetricVariableNames; variable metrics only
};

// MetricMeasure.cpp
/**
  Measures one metric into its 32-byte place, from the source its row names.

  @param[in]  Metric  The metric's row.
  @param[in]  Input   The run's inventory.
  @param[out] Digest  32 bytes; written only when a digest was made.

  @return The status of the measuring routine; the run does not look at it.
**/
EFI_STATUS MeasureMetric(IN CONST METRIC_DESCRIPTOR *Metric, IN CONST METRIC_INPUT *Input, OUT UINT8 *Digest);

// The names the logs give the metrics, in one packed string: a row holds the
// offset of its names, not three pointers to whole texts. The texts are made
// from them by the logging routines: "<name> Changed \n" (SnHash's says
// "Changed" twice), "\n<name>:\n" in the reference log, "\nNv4 <name>:\n"
// in the current log, where the first digest of a log has no leading "\n".
inline constexpr CONST CHAR8 *mMetricNames =
    "SecureBootHash\0PkHash\0KekHash\0DbHash\0DbxHash\0SnHash\0GptHash\0BootOrdersHash\0BootOrderHash";

/**
  Finds the offset of a name in a packed string of names at compile time.

  @param[in] Names    The packed string.
  @param[in] Ordinal  The name's place in Names, from 0.

  @return Its offset, in characters.
**/
template <typename CHAR>
constexpr UINT8 PackedNameOffset(CONST CHAR *Names, UINTN Ordinal) {
  UINTN Offset = 0;
  for (; Ordinal > 0; Ordinal--) {
    while (Names[Offset] != 0) {
      Offset++;
    }
    Offset++;
  }
  return (UINT8)Offset;
}

constexpr UINT8 MetricNameOffset(UINTN Ordinal) { return PackedNameOffset(mMetricNames, Ordinal); }

static_assert(MetricNameOffset(8) == 75 && PackedNameOffset(mMetricNames, 9) == 75 + sizeof("BootOrderHash"),
              "nine names, BootOrderHash the last");
static_assert(PackedNameOffset(mMetricVariableNames, 6) == 25 + sizeof("BootOrder"), "six variable names, BootOrder the last");

static_assert(sizeof(MetricCurrentRecord) <= 0x100, "a byte holds every offset in the current record");

#define METRIC_PLACES(Field) \
  (UINT8) __builtin_offsetof(MetricCurrentRecord, Field), (UINT16) __builtin_offsetof(MetricReferenceRecord, Field)
#define METRIC_NAMES(Name, CurrentName) MetricNameOffset(Name), MetricNameOffset(CurrentName)

#define METRIC_VARIABLE(Source, Name) Source, PackedNameOffset(mMetricVariableNames, Name)

inline constexpr METRIC_DESCRIPTOR mMetricTable[METRIC_COUNT] = {
    {METRIC_SECURE_BOOT, METRIC_PLACES(SecureBootHash), VERIFY_FAIL_SECURE_BOOT, METRIC_NAMES(0, 0), FALSE,
     METRIC_VARIABLE(METRIC_FROM_GLOBAL_VARIABLE, 0)},
    {METRIC_PK, METRIC_PLACES(PkHash), VERIFY_FAIL_PK, METRIC_NAMES(1, 1), FALSE,
     METRIC_VARIABLE(METRIC_FROM_GLOBAL_VARIABLE, 1)},
    {METRIC_KEK, METRIC_PLACES(KekHash), VERIFY_FAIL_KEK, METRIC_NAMES(2, 2), FALSE,
     METRIC_VARIABLE(METRIC_FROM_GLOBAL_VARIABLE, 2)},
    {METRIC_DB, METRIC_PLACES(DbHash), VERIFY_FAIL_DB, METRIC_NAMES(3, 3), FALSE,
     METRIC_VARIABLE(METRIC_FROM_SECURITY_DATABASE, 3)},
    {METRIC_DBX, METRIC_PLACES(DbxHash), VERIFY_FAIL_DBX, METRIC_NAMES(4, 4), FALSE,
     METRIC_VARIABLE(METRIC_FROM_SECURITY_DATABASE, 4)},
    {METRIC_SN, METRIC_PLACES(SnHash), METRIC_NO_REPORT, METRIC_NAMES(5, 5), TRUE, METRIC_FROM_INVENTORY, 0},
    {METRIC_GPT, METRIC_PLACES(GptHash), VERIFY_FAIL_GPT, METRIC_NAMES(6, 6), FALSE, METRIC_FROM_GPT, 0},
    {METRIC_BOOT_ORDERS, METRIC_PLACES(BootOrdersHash), VERIFY_FAIL_BOOT_ORDER, METRIC_NAMES(7, 8), FALSE,
     METRIC_VARIABLE(METRIC_FROM_GLOBAL_VARIABLE, 5)},
};

#undef METRIC_VARIABLE
#undef METRIC_NAMES
#undef METRIC_PLACES

// The reference digests are logged in record (index) order; the current
// ones are computed and logged in this order, and compared in the next.
inline constexpr UINT8 mMetricComputeOrder[METRIC_COUNT] = {
    METRIC_SN, METRIC_GPT, METRIC_BOOT_ORDERS, METRIC_SECURE_BOOT, METRIC_PK, METRIC_KEK, METRIC_DB, METRIC_DBX};
inline constexpr UINT8 mMetricCompareOrder[METRIC_COUNT] = {
    METRIC_SN, METRIC_GPT, METRIC_SECURE_BOOT, METRIC_PK, METRIC_KEK, METRIC_DB, METRIC_DBX, METRIC_BOOT_ORDERS};

/**
  Checks the table against the record layouts at compile time: row k is
  metric k, its digest at 32 * k in the current record and at 10 + 38 * k
  in the reference record, its code equal to its index except SnHash's, and
  all of it as the published layout (mMetricLayout) says.

  @return TRUE when every row holds.
**/
constexpr BOOLEAN MetricTableConsistent() {
  for (UINT8 K = 0; K < METRIC_COUNT; K++) {
    CONST METRIC_DESCRIPTOR &Row = mMetricTable[K];
    if (Row.Index != K || Row.CurrentOffset != METRIC_DIGEST_SIZE * K || Row.ReferenceOffset != 10 + 38 * K) {
      return FALSE;
    }
    // Only integers are checked: some compilers (GCC with the sanitizers)
    // do not take an address compared with NULL as a constant expression.
    if (Row.VerifyFailCode != (K == METRIC_SN ? METRIC_NO_REPORT : K)) {
      return FALSE;
    }
    CONST METRIC_LAYOUT &Published = mMetricLayout[K];
    if (Published.Index != K || Published.CurrentOffset != Row.CurrentOffset ||
        Published.ReferenceOffset != Row.ReferenceOffset || Published.VerifyFailCode != Row.VerifyFailCode) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(MetricTableConsistent(), "metric table and record layouts agree");
