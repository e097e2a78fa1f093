// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM2_PCR_Read of one PCR in one bank.
#include "PcrReport.h"

#include "IndustryStandard/Tpm20.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "QemuReport.h"
#include "TpmSubmit.h"

namespace {

// Marshals a TPM2_PCR_Read command, sends it through SubmitTpmCommand and prints the response code
// with the digest in hex. A nonzero response code still returns success, with "-" printed for the
// digest; a failed submission or malformed body returns before the line is printed.
constexpr UINT32 kPcr = 6;
constexpr UINT16 kSha256Size = 32;

}  // namespace

EFI_STATUS ReportPcr6(VOID) {
  EFI_TCG2_PROTOCOL *Tcg2 = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiTrEEProtocolGuid, NULL, (VOID **)&Tcg2);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  UINT8 CommandBuffer[32];
  UINT8 ResponseBuffer[128];
  ByteWriter Command(CommandBuffer, sizeof(CommandBuffer));
  // TPML_PCR_SELECTION: one bank, three select bytes, the bit of PCR 6.
  Tpm2BeginCommand(&Command, TPM_ST_NO_SESSIONS, TPM_CC_PCR_Read);
  Command.U32Be(1).U16Be(TPM_ALG_SHA256).U8(3).U8((UINT8)(1u << kPcr)).U8(0).U8(0);
  UINT32 ResponseCode = 0;
  UINT32 Length = 0;
  Status = SubmitTpmCommand(Tcg2, Command, ResponseBuffer, sizeof(ResponseBuffer), &ResponseCode, &Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Value[kSha256Size];
  CHAR8 Hex[2 * kSha256Size + 1] = "-";
  if (ResponseCode == TPM_RC_SUCCESS) {
    // pcrUpdateCounter, the selection echoed, then TPML_DIGEST.
    UINT32 Counter = 0, Selections = 0, Digests = 0;
    UINT16 Bank = 0, Size = 0;
    UINT8 SelectSize = 0;
    ByteReader Body(ResponseBuffer, Length);
    Body.Seek(TPM2_HEADER_SIZE).U32Be(&Counter).U32Be(&Selections).U16Be(&Bank).U8(&SelectSize).Skip(SelectSize);
    Body.U32Be(&Digests).U16Be(&Size);
    if (!Body.Ok() || Selections != 1 || Digests != 1 || Size != kSha256Size || !Body.Bytes(Value, Size).Ok()) {
      return EFI_DEVICE_ERROR;
    }
    constexpr CHAR8 kDigits[] = "0123456789abcdef";
    for (UINT16 Byte = 0; Byte < Size; Byte++) {
      Hex[2 * Byte] = kDigits[Value[Byte] >> 4];
      Hex[2 * Byte + 1] = kDigits[Value[Byte] & 0x0F];
    }
    Hex[2 * Size] = '\0';
  }
  DEBUG((DEBUG_INFO, kCheckPcrFormat, (INT32)kPcr, ResponseCode, Hex));
  return EFI_SUCCESS;
}
