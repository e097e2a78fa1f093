// SPDX-License-Identifier: BSD-2-Clause-Patent
// The metric-by-metric comparison of reference and current digests.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "bmc/ReportVerifyFail.h"
#include "run/MetricRun.h"
#include "run/MetricTable.h"

/**
  Compares each reference digest with its current digest in comparison
  order; logs each that differs and reports it, or for SnHash sets the
  inventory-changed flag.

  @param[in,out] State  The run's state.

  @retval EFI_SUCCESS  Always; report failures are not looked at.
**/
EFI_STATUS CompareMetrics(IN OUT METRIC_RUN_STATE *State) {
  CONST UINT8 *Reference = reinterpret_cast<CONST UINT8 *>(&State->Reference);
  CONST UINT8 *Current = reinterpret_cast<CONST UINT8 *>(&State->Current);
  for (UINT8 Index : mMetricCompareOrder) {
    CONST METRIC_DESCRIPTOR &Metric = mMetricTable[Index];
    if (CompareMem(Reference + Metric.ReferenceOffset, Current + Metric.CurrentOffset, METRIC_DIGEST_SIZE) == 0) {
      continue;
    }
    DEBUG((DEBUG_INFO, Metric.ChangedTwice ? "%a Changed Changed \n" : "%a Changed \n",
           mMetricNames + Metric.NameOffset));
    if (Metric.VerifyFailCode == METRIC_NO_REPORT) {
      State->InventoryChanged = TRUE;
    } else {
      ReportVerifyFail(Metric.VerifyFailCode, NULL);
    }
  }
  return EFI_SUCCESS;
}
