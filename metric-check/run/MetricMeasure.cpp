// The three measuring routines of the metric table: a UEFI variable, the
// disk inventory, the GPT.
#include "measure/GptMeasure.h"
#include "measure/OemHashData.h"
#include "measure/VariableHash.h"
#include "run/MetricTable.h"

/**
  Measures a variable metric: the digest of the named variable's data.

  @param[in]  Metric  The row; its VariableName and VendorGuid are used.
  @param[in]  Input   Not used.
  @param[out] Digest  32 bytes; written only when the variable was read.

  @return The status of OemGetVariableHash.
**/
EFI_STATUS MeasureVariableMetric(IN CONST METRIC_DESCRIPTOR *Metric, IN CONST METRIC_INPUT *Input,
                                 OUT UINT8 *Digest) {
  return OemGetVariableHash(Metric->VariableName, Metric->VendorGuid, Digest);
}

/**
  Measures SnHash: the digest of the disk inventory.

  @param[in]  Metric  Not used.
  @param[in]  Input   The inventory and its length.
  @param[out] Digest  32 bytes; written only on success.

  @return The status of OemHashData.
**/
EFI_STATUS MeasureInventoryMetric(IN CONST METRIC_DESCRIPTOR *Metric, IN CONST METRIC_INPUT *Input,
                                  OUT UINT8 *Digest) {
  // A collection that failed before handing over a buffer leaves no bytes to
  // measure while InventoryLength still holds its start value: the empty
  // input is hashed then, so nothing outside a buffer is ever read.
  if (Input->DiskInventory == NULL) {
    return OemHashData(NULL, 0, Digest);
  }
  return OemHashData(Input->DiskInventory, Input->InventoryLength, Digest);
}

/**
  Measures GptHash: the partition table of the first GPT disk.

  @param[in]  Metric  Not used.
  @param[in]  Input   Not used.
  @param[out] Digest  32 bytes; written only when a GPT was measured.

  @return The status of MeasureGptTable.
**/
EFI_STATUS MeasureGptMetric(IN CONST METRIC_DESCRIPTOR *Metric, IN CONST METRIC_INPUT *Input, OUT UINT8 *Digest) {
  return MeasureGptTable(Digest);
}
