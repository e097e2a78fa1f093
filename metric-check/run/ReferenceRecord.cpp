// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reference read: MetricReferenceRecord into the run's copy, and its log.
#include "Library/BaseMemoryLib.h"
#include "run/DigestLog.h"
#include "run/MetricRun.h"
#include "run/MetricTable.h"

/**
  Reads MetricReferenceRecord into the run's reference copy and logs its
  eight digests in record order. A failed read, or an index that is not
  trusted, leaves the copy all zero and logs no digest.

  @param[in]     Object  The run's first object.
  @param[in,out] State   The run's state.

  @retval EFI_SUCCESS  Read and logged.
  @retval other        The status of the failed or refused read.
**/
EFI_STATUS ReadReferenceRecord(IN TPM2_NV_OBJECT *Object, IN OUT METRIC_RUN_STATE *State) {
  // An untrusted reference counts as unreadable: the copy stays all zero,
  // so every measured metric is reported.
  EFI_STATUS Status = ReadMetricNvRecord(Object, METRIC_REFERENCE_NV_INDEX, (UINT16)sizeof(State->Reference), FALSE,
                                         &State->NvBuffer, NULL);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // The size the TPM reports is not compared: the record is the first 308
  // bytes of the zero-filled data part either way.
  CopyMem(&State->Reference, State->NvBuffer.buffer, sizeof(State->Reference));

  CONST UINT8 *Record = reinterpret_cast<CONST UINT8 *>(&State->Reference);
  // The first header has no leading "\n".
  static constexpr CHAR8 HeaderFormat[] = "\n%a:\n";
  for (CONST METRIC_DESCRIPTOR &Metric : mMetricTable) {
    LogMetricDigest(HeaderFormat + (&Metric == mMetricTable ? 1 : 0), mMetricNames + Metric.NameOffset,
                    Record + Metric.ReferenceOffset);
  }
  EndMetricDigestLog();
  return EFI_SUCCESS;
}
