// SPDX-License-Identifier: BSD-2-Clause-Patent
// MetricCurrentRecord: the probe, the eight current digests and the write.
#include "Library/DebugLib.h"
#include "run/DigestLog.h"
#include "run/MetricRun.h"
#include "run/MetricTable.h"

/**
  Probes MetricCurrentRecord; when it can be read, computes and logs the
  eight current digests and writes them to it. The write's status becomes
  the run's result. An index that is not trusted gets the digests computed
  and logged but not written, and EFI_SECURITY_VIOLATION becomes the result.

  @param[in]     Object  The run's second object.
  @param[in,out] State   The run's state, its current copy still all zero
                         as the run's start left it.

  @retval EFI_SUCCESS  The record was written.
  @retval EFI_SECURITY_VIOLATION  The index is not trusted: not written.
  @retval other        The status of the failed probe (nothing computed or
                       written) or of the failed write.
**/
EFI_STATUS UpdateCurrentRecord(IN TPM2_NV_OBJECT *Object, IN OUT METRIC_RUN_STATE *State) {
  // The data read is not used: the read only shows the index can be reached.
  // An index that is there but not the platform's is not written, and the
  // run's result says so; the digests are still computed and compared, so
  // the boot reports what changed (the run never reads them back).
  BOOLEAN Refused = FALSE;
  EFI_STATUS Status = ReadMetricNvRecord(Object, METRIC_CURRENT_NV_INDEX, (UINT16)sizeof(State->Current), TRUE,
                                         &State->NvBuffer, &Refused);
  if (Status != EFI_SUCCESS && !Refused) {
    return Status;
  }

  // The copy is still all zero from the state's start: a metric whose
  // routine fails is written and compared as 32 zero bytes.
  CONST METRIC_INPUT Input = {State->DiskInventory, State->InventoryLength};
  UINT8 *Record = reinterpret_cast<UINT8 *>(&State->Current);
  // The first header has no leading "\n".
  static constexpr CHAR8 HeaderFormat[] = "\nNv4 %a:\n";
  for (UINTN Position = 0; Position < METRIC_COUNT; Position++) {
    CONST METRIC_DESCRIPTOR &Metric = mMetricTable[mMetricComputeOrder[Position]];
    MeasureMetric(&Metric, &Input, Record + Metric.CurrentOffset);
    LogMetricDigest(HeaderFormat + (Position == 0 ? 1 : 0), mMetricNames + Metric.CurrentNameOffset,
                    Record + Metric.CurrentOffset);
  }
  EndMetricDigestLog();
  if (Refused) {
    State->Result = Status;
    return Status;
  }

  Status = Object->Tpm2NvWrite(Object, &State->Current, 0);
  State->Result = Status;
  DEBUG((DEBUG_INFO, "TpmNv4 Tpm2NvWrite %r\n", Status));
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "TpmNv4 Tpm2NvWrite Status:%r\r\n", Status));
  }
  return Status;
}
