// SPDX-License-Identifier: BSD-2-Clause-Patent
// The measuring of one metric of the table: a UEFI variable, the disk
// inventory or the GPT.
#include "Guid/Variables.h"
#include "measure/GptMeasure.h"
#include "measure/OemHashData.h"
#include "measure/VariableHash.h"
#include "run/MetricTable.h"

/**
  Measures one metric into its 32-byte place, from the source its row names:
  the digest of the named variable's data, of the disk inventory, or of the
  partition table of the first GPT disk.

  @param[in]  Metric  The metric's row.
  @param[in]  Input   The run's inventory.
  @param[out] Digest  32 bytes; written only when a digest was made.

  @return The status of OemGetVariableHash, OemHashData or MeasureGptTable;
          the run does not look at it.
**/
// Kept out of line: inlined into the run, the GPT read's locals join the
// run's frame and its code grows with the longer stack addresses.
__attribute__((noinline)) EFI_STATUS MeasureMetric(IN CONST METRIC_DESCRIPTOR *Metric, IN CONST METRIC_INPUT *Input,
                                                 OUT UINT8 *Digest) {
  switch (Metric->Source) {
    case METRIC_FROM_INVENTORY:
      // A collection that failed before handing over a buffer leaves no
      // bytes to measure while InventoryLength still holds its start value:
      // the empty input is hashed then, so nothing outside a buffer is ever
      // read.
      if (Input->DiskInventory == NULL) {
        return OemHashData(NULL, 0, Digest);
      }
      return OemHashData(Input->DiskInventory, Input->InventoryLength, Digest);
    case METRIC_FROM_GPT:
      return MeasureGptTable(Digest);
    default:
      return OemGetVariableHash(mMetricVariableNames + Metric->VariableNameOffset,
                                Metric->Source == METRIC_FROM_SECURITY_DATABASE ? &gEfiImageSecurityDatabaseGuid
                                                                                : &gEfiGlobalVariableGuid,
                                Digest);
  }
}
