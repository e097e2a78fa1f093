// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM2_GetCapability for the manufacturer and the firmware version: the
// command, and every field of the response checked before a value is taken.
#include "tpm/TpmIdentity.h"

#include "IndustryStandard/Tpm20.h"
#include "Library/ByteStream.h"
#include "Library/Tpm2Frame.h"

EFI_STATUS ReadTpmIdentity(IN EFI_TCG2_PROTOCOL *Tcg2, OUT UINT32 *Manufacturer, OUT UINT32 *Version) {
  UINT8 Command[TPM_GET_CAPABILITY_COMMAND_SIZE];
  ByteWriter Writer(Command, sizeof(Command));
  Tpm2BeginCommand(&Writer, TPM_ST_NO_SESSIONS, TPM_CC_GetCapability);
  Writer.U32Be(TPM_CAP_TPM_PROPERTIES).U32Be(TPM_PT_MANUFACTURER).U32Be(TPM_IDENTITY_PROPERTY_COUNT);
  EFI_STATUS Status = Tpm2FinishCommand(&Writer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Header, moreData, capability, count and the seven properties: 75 bytes.
  UINT8 Response[128] = {};
  Status = Tcg2->SubmitCommand(Tcg2, (UINT32)Writer.Size(), Command, (UINT32)sizeof(Response), Response);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  TPM2_RESPONSE_HEADER Header;
  if (EFI_ERROR(Tpm2ReadResponseHeader(Response, (UINT32)sizeof(Response), &Header)) ||
      Tpm2ResponseTag(Response) != TPM_ST_NO_SESSIONS || Header.ResponseCode != 0 || Header.ResponseSize > sizeof(Response)) {
    return EFI_DEVICE_ERROR;
  }
  // Read within the size the TPM gave, so a short answer fails here.
  ByteReader Body(Response, Header.Length);
  UINT8 MoreData = 0;
  UINT32 Capability = 0, Count = 0;
  Body.Skip(TPM2_HEADER_SIZE).U8(&MoreData).U32Be(&Capability).U32Be(&Count);
  if (!Body.Ok() || Capability != TPM_CAP_TPM_PROPERTIES) {
    return EFI_DEVICE_ERROR;
  }
  BOOLEAN HaveManufacturer = FALSE, HaveVersion = FALSE;
  UINT32 FoundManufacturer = 0, FoundVersion = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT32 Property = 0, Value = 0;
    if (!Body.U32Be(&Property).U32Be(&Value).Ok()) {
      return EFI_DEVICE_ERROR;
    }
    if (Property == TPM_PT_MANUFACTURER) {
      FoundManufacturer = Value;
      HaveManufacturer = TRUE;
    } else if (Property == TPM_PT_FIRMWARE_VERSION_1) {
      FoundVersion = Value;
      HaveVersion = TRUE;
    }
  }
  if (!HaveManufacturer || !HaveVersion) {
    return EFI_DEVICE_ERROR;
  }
  *Manufacturer = FoundManufacturer;
  *Version = FoundVersion;
  return EFI_SUCCESS;
}
