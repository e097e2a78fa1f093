// The eight metrics in one table: where each digest sits in both records,
// how it is measured, the report code when it differs, and every text the
// run logs for it. The measurement, the digest logs and the comparison all
// walk this table; only their orders differ.
#pragma once
#include "Corvane/MetricLayout.h"
#include "Corvane/NvRecords.h"
#include "Corvane/VerifyFailRequest.h"
#include "Guid/Variables.h"
#include "Uefi/UefiBaseType.h"

struct METRIC_DESCRIPTOR;

// What a measuring routine may read besides the platform: the inventory the
// run holds (none when the collection handed over no buffer).
struct METRIC_INPUT {
  CONST UINT8 *DiskInventory;
  UINT32 InventoryLength;
};

/**
  Measures one metric into its 32-byte place.

  @param[in]  Metric  The metric's row.
  @param[in]  Input   The run's inventory.
  @param[out] Digest  32 bytes; written only when a digest was made.

  @return The status of the measuring routine; the run does not look at it.
**/
typedef EFI_STATUS (*METRIC_MEASURE)(IN CONST METRIC_DESCRIPTOR *Metric, IN CONST METRIC_INPUT *Input,
                                     OUT UINT8 *Digest);

struct METRIC_DESCRIPTOR {
  UINT8 Index;
  UINT16 CurrentOffset;    // in MetricCurrentRecord
  UINT16 ReferenceOffset;  // in MetricReferenceRecord
  UINT8 VerifyFailCode;    // METRIC_NO_REPORT for SnHash
  CONST CHAR8 *ChangedText;
  CONST CHAR8 *ReferenceHeader;  // before the digest in the reference log
  CONST CHAR8 *CurrentHeader;    // before the digest in the current log
  CONST CHAR16 *VariableName;    // variable metrics only
  CONST EFI_GUID *VendorGuid;
  METRIC_MEASURE Measure;
};

// MetricMeasure.cpp
EFI_STATUS MeasureVariableMetric(IN CONST METRIC_DESCRIPTOR *Metric, IN CONST METRIC_INPUT *Input, OUT UINT8 *Digest);
EFI_STATUS MeasureInventoryMetric(IN CONST METRIC_DESCRIPTOR *Metric, IN CONST METRIC_INPUT *Input,
                                  OUT UINT8 *Digest);
EFI_STATUS MeasureGptMetric(IN CONST METRIC_DESCRIPTOR *Metric, IN CONST METRIC_INPUT *Input, OUT UINT8 *Digest);

#define METRIC_PLACES(Field) \
  (UINT16) __builtin_offsetof(MetricCurrentRecord, Field), (UINT16) __builtin_offsetof(MetricReferenceRecord, Field)

// The header texts carry the separator of their place in their log: the
// first digest of a log has no leading "\n".
inline constexpr METRIC_DESCRIPTOR mMetricTable[METRIC_COUNT] = {
    {METRIC_SECURE_BOOT, METRIC_PLACES(SecureBootHash), VERIFY_FAIL_SECURE_BOOT, "SecureBootHash Changed \n",
     "SecureBootHash:\n", "\nNv4 SecureBootHash:\n", u"SecureBoot", &gEfiGlobalVariableGuid, MeasureVariableMetric},
    {METRIC_PK, METRIC_PLACES(PkHash), VERIFY_FAIL_PK, "PkHash Changed \n", "\nPkHash:\n", "\nNv4 PkHash:\n", u"PK",
     &gEfiGlobalVariableGuid, MeasureVariableMetric},
    {METRIC_KEK, METRIC_PLACES(KekHash), VERIFY_FAIL_KEK, "KekHash Changed \n", "\nKekHash:\n", "\nNv4 KekHash:\n",
     u"KEK", &gEfiGlobalVariableGuid, MeasureVariableMetric},
    {METRIC_DB, METRIC_PLACES(DbHash), VERIFY_FAIL_DB, "DbHash Changed \n", "\nDbHash:\n", "\nNv4 DbHash:\n", u"db",
     &gEfiImageSecurityDatabaseGuid, MeasureVariableMetric},
    {METRIC_DBX, METRIC_PLACES(DbxHash), VERIFY_FAIL_DBX, "DbxHash Changed \n", "\nDbxHash:\n", "\nNv4 DbxHash:\n",
     u"dbx", &gEfiImageSecurityDatabaseGuid, MeasureVariableMetric},
    {METRIC_SN, METRIC_PLACES(SnHash), METRIC_NO_REPORT, "SnHash Changed Changed \n", "\nSnHash:\n",
     "Nv4 SnHash:\n", NULL, NULL, MeasureInventoryMetric},
    {METRIC_GPT, METRIC_PLACES(GptHash), VERIFY_FAIL_GPT, "GptHash Changed \n", "\nGptHash:\n", "\nNv4 GptHash:\n",
     NULL, NULL, MeasureGptMetric},
    {METRIC_BOOT_ORDERS, METRIC_PLACES(BootOrdersHash), VERIFY_FAIL_BOOT_ORDER, "BootOrdersHash Changed \n",
     "\nBootOrdersHash:\n", "\nNv4 BootOrderHash:\n", u"BootOrder", &gEfiGlobalVariableGuid, MeasureVariableMetric},
};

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
