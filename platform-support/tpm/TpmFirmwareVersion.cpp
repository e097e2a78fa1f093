// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM2_GetCapability for the firmware version: the command, and every field
// of the response checked before the value is taken.
#include "tpm/TpmFirmwareVersion.h"

#include "IndustryStandard/Tpm20.h"
#include "Library/ByteStream.h"

EFI_STATUS ReadTpmFirmwareVersion(IN EFI_TCG2_PROTOCOL *Tcg2, OUT UINT32 *Version) {
  UINT8 Command[TPM_GET_CAPABILITY_COMMAND_SIZE];
  ByteWriter Writer(Command, sizeof(Command));
  Writer.U16Be(TPM_ST_NO_SESSIONS)
      .U32Be((UINT32)sizeof(Command))
      .U32Be(TPM_CC_GetCapability)
      .U32Be(TPM_CAP_TPM_PROPERTIES)
      .U32Be(TPM_PT_FIRMWARE_VERSION_1)
      .U32Be(1);
  if (!Writer.Ok()) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Room for more than one property: a TPM may answer with more than asked.
  UINT8 Response[64] = {};
  EFI_STATUS Status = Tcg2->SubmitCommand(Tcg2, (UINT32)sizeof(Command), Command, (UINT32)sizeof(Response), Response);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 Tag = 0;
  UINT32 Size = 0, Code = 0, Capability = 0, Count = 0, Property = 0, Value = 0;
  UINT8 MoreData = 0;
  ByteReader Reader(Response, sizeof(Response));
  Reader.U16Be(&Tag).U32Be(&Size).U32Be(&Code);
  if (!Reader.Ok() || Code != 0 || Size > sizeof(Response)) {
    return EFI_DEVICE_ERROR;
  }
  // Header (10), moreData, capability, count, one property: read within the
  // size the TPM gave, so a short answer fails here.
  ByteReader Body(Response, Size);
  Body.Skip(10).U8(&MoreData).U32Be(&Capability).U32Be(&Count).U32Be(&Property).U32Be(&Value);
  if (!Body.Ok() || Tag != TPM_ST_NO_SESSIONS || Capability != TPM_CAP_TPM_PROPERTIES || Count < 1 ||
      Property != TPM_PT_FIRMWARE_VERSION_1) {
    return EFI_DEVICE_ERROR;
  }
  *Version = Value;
  return EFI_SUCCESS;
}
