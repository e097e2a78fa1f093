// SPDX-License-Identifier: BSD-2-Clause-Patent
// One whole-record read of the run's NV indices, after the index's public
// area has shown it to be the platform's own.
#include "Corvane/NvIndexTrust.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "run/MetricRun.h"
#include "tpm/NvReadPublic.h"

/**
  Reads the public area of the object's index and applies the trust rule;
  an index that fails it is named in one line at error level.

  @param[in]  Object   The record's Tpm2NvObject, its NV index set.
  @param[in]  Size     The record's size.
  @param[in]  Written  TRUE for the index the run writes.
  @param[out] Trusted  TRUE when the area passed the rule.

  @retval EFI_SUCCESS  The area was read; *Trusted tells the outcome.
  @retval other        The status of Tpm2NvReadPublic; *Trusted is FALSE.
**/
STATIC EFI_STATUS CheckMetricNvIndex(IN TPM2_NV_OBJECT *Object, IN UINT16 Size, IN BOOLEAN Written,
                                     OUT BOOLEAN *Trusted) {
  *Trusted = FALSE;
  TPMS_NV_PUBLIC Public;
  EFI_STATUS Status = Tpm2NvReadPublic(Object, &Public);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  NV_INDEX_TRUST_FAULT Fault =
      NvIndexTrustFault(Object->NvIndex, Public.nvIndex, Public.attributes, Public.dataSize, Size, Written);
  if (Fault != NvIndexTrusted) {
    DEBUG((DEBUG_ERROR, "NV 0x%08x not trusted: %a\n", Object->NvIndex, mNvIndexTrustFaultTexts[Fault]));
    return EFI_SUCCESS;
  }
  *Trusted = TRUE;
  return EFI_SUCCESS;
}

// Documented in MetricRun.h.
EFI_STATUS ReadMetricNvRecord(IN TPM2_NV_OBJECT *Object, IN UINT32 NvIndex, IN UINT16 Size, IN BOOLEAN Written,
                              OUT TPM2B_MAX_NV_BUFFER *Buffer, OUT BOOLEAN *Refused OPTIONAL) {
  Object->SetNvIndex(Object, NvIndex);
  Object->SetAuthHandle(Object, METRIC_NV_AUTH_HANDLE);
  Object->SetNvSize(Object, Size);
  ZeroMem(Buffer, sizeof(*Buffer));
  BOOLEAN Trusted = FALSE;
  EFI_STATUS Status = CheckMetricNvIndex(Object, Size, Written, &Trusted);
  if (Refused != NULL) {
    *Refused = !EFI_ERROR(Status) && !Trusted;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Trusted) {
    return EFI_SECURITY_VIOLATION;
  }
  return Object->Tpm2NvRead(Object, 0, Buffer);
}
