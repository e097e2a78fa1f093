// SPDX-License-Identifier: BSD-2-Clause-Patent
// One whole-record read of the run's NV indices.
#include "Library/BaseMemoryLib.h"
#include "run/MetricRun.h"

/**
  Points an object at one of the run's records and reads the record whole:
  NV index, TPM_RH_PLATFORM and size set, the buffer zero-filled, one
  TPM2_NV_Read at offset 0.

  @param[in]  Object   The record's Tpm2NvObject.
  @param[in]  NvIndex  The record's NV index.
  @param[in]  Size     The record's size.
  @param[out] Buffer   The NV read buffer; its data part holds the record on
                       success.

  @retval EFI_SUCCESS  Read.
  @retval other        The status of Tpm2NvRead.
**/
EFI_STATUS ReadMetricNvRecord(IN TPM2_NV_OBJECT *Object, IN UINT32 NvIndex, IN UINT16 Size,
                              OUT TPM2B_MAX_NV_BUFFER *Buffer) {
  Object->SetNvIndex(Object, NvIndex);
  Object->SetAuthHandle(Object, METRIC_NV_AUTH_HANDLE);
  Object->SetNvSize(Object, Size);
  ZeroMem(Buffer, sizeof(*Buffer));
  return Object->Tpm2NvRead(Object, 0, Buffer);
}
