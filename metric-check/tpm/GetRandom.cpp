// SPDX-License-Identifier: BSD-2-Clause-Patent
// Random bytes for a new authorization value: from the processor's RDRAND
// when the TPM's manufacturer is INTC, else from TPM2_GetRandom.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/RngLib.h"
#include "tpm/Tpm2NvOperations.h"
#include "tpm/Tpm2Transport.h"

// The largest request: the buffer of a TPM2B_DIGEST.
constexpr UINT32 TPM2_GET_RANDOM_MAX = MAX_DIGEST_BUFFER;
// "INTC", the TCG vendor identifier whose platforms take RDRAND bytes.
constexpr UINT32 TPM2_MANUFACTURER_INTC = 0x494E5443;
constexpr UINTN RDRAND_ATTEMPTS_PER_BYTE = 10;
// Header and bytesRequested.
constexpr UINT32 TPM2_GET_RANDOM_COMMAND_SIZE = TPM2_HEADER_SIZE + 2;
// randomBytes.buffer follows the header and the TPM2B size.
constexpr UINTN TPM2_GET_RANDOM_SIZE_OFFSET = TPM2_HEADER_SIZE;

/**
  Takes Count bytes from RDRAND, one 32-bit number per byte (its low 8 bits),
  with up to 10 attempts per number.

  @param[in]  Count  Number of bytes, at most 64.
  @param[out] Out    Receives the bytes; written only on success.

  @retval EFI_SUCCESS       Every byte was delivered.
  @retval EFI_NOT_READY     The processor delivered no number in 10 attempts
                            for some byte; Out is untouched.
**/
STATIC EFI_STATUS RdRandBytes(UINT32 Count, UINT8 *Out) {
  UINT8 Bytes[TPM2_GET_RANDOM_MAX];
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT32 Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    Status = EFI_NOT_READY;
    for (UINTN Attempt = 0; Attempt < RDRAND_ATTEMPTS_PER_BYTE; Attempt++) {
      UINT32 Number = 0;
      if (GetRandomNumber32(&Number)) {
        Bytes[Index] = (UINT8)Number;
        Status = EFI_SUCCESS;
        break;
      }
    }
  }
  if (!EFI_ERROR(Status)) {
    CopyMem(Out, Bytes, Count);
  }
  SecureZeroMem(Bytes, sizeof(Bytes));
  return Status;
}

/**
  Asks the TPM for Count bytes with TPM2_GetRandom.

  @param[in]  Protocol  The TCG2 protocol.
  @param[in]  Count     Number of bytes, at most 64.
  @param[out] Out       Receives the bytes; written only on success.

  @retval EFI_SUCCESS       Out holds Count bytes from the TPM.
  @retval EFI_DEVICE_ERROR  A nonzero response code, or a response that is
                            short or holds fewer bytes than asked.
  @retval other             The status of SubmitCommand.
**/
STATIC EFI_STATUS TpmRandomBytes(EFI_TCG2_PROTOCOL *Protocol, UINT32 Count, UINT8 *Out) {
  TPM2_LOCAL_BUFFER<TPM2_GET_RANDOM_COMMAND_SIZE> Command;
  ByteWriter Writer(Command.Bytes(), Command.Capacity());
  Tpm2BeginCommand(&Writer, TPM_ST_NO_SESSIONS, TPM_CC_GetRandom);
  Writer.U16Be((UINT16)Count);
  EFI_STATUS Status = Tpm2FinishCommand(&Writer);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  TPM2_RESPONSE_BUFFER<TPM2_GET_RANDOM_RESPONSE_CAPACITY> Response;
  Status = Tpm2SubmitCommand(Protocol, Writer, Response.Bytes(), Response.Capacity());
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Tpm2GetRandom TrEEProtocolInstance->SubmitCommand = %r \n", Status));
    return Status;
  }
  TPM2_RESPONSE_HEADER Header;
  if (EFI_ERROR(Tpm2ReadResponseHeader(Response.Bytes(), Response.Capacity(), &Header))) {
    return EFI_DEVICE_ERROR;
  }
  if (Header.ResponseCode != TPM_RC_SUCCESS) {
    DEBUG((DEBUG_ERROR, "Tpm2GetRandom TrEEProtocolInstance->SubmitCommand Response Code error! = %x \n",
           Header.ResponseCode));
    return EFI_DEVICE_ERROR;
  }

  // The returned size is checked: a TPM that delivers fewer bytes than asked
  // would otherwise hand on zeros as random bytes of an authorization value.
  UINT16 Delivered = 0;
  ByteReader Reader(Response.Bytes(), Header.Length);
  Reader.Seek(TPM2_GET_RANDOM_SIZE_OFFSET).U16Be(&Delivered);
  if (!Reader.Ok() || Delivered < Count || Reader.Remaining() < Count) {
    return EFI_DEVICE_ERROR;
  }
  Reader.Bytes(Out, Count);
  return EFI_SUCCESS;
}

/**
  Fills Out with Count random bytes.

  @param[in]  This   The object (only its protocol is used).
  @param[in]  Count  Number of bytes, at most 64.
  @param[out] Out    At least Count bytes; untouched on every failure.

  @retval EFI_SUCCESS            Out holds Count random bytes.
  @retval EFI_BUFFER_TOO_SMALL   Count is above 64; nothing was asked.
  @retval EFI_INVALID_PARAMETER  No protocol, or Out is NULL and Count is not 0.
  @retval EFI_DEVICE_ERROR       The TPM answered with an error or too few bytes.
  @retval other                  The status of GetCapability or SubmitCommand.
**/
EFI_STATUS Tpm2GetRandom(TPM2_NV_OBJECT *This, UINT32 Count, UINT8 *Out) {
  if (Count > TPM2_GET_RANDOM_MAX) {
    DEBUG((DEBUG_ERROR, "Tpm2GetRandom Error. Request too large\n"));
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_TCG2_PROTOCOL *Protocol = This->TrEEProtocolInstance;
  if (Protocol == NULL || (Out == NULL && Count != 0)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_TCG2_BOOT_SERVICE_CAPABILITY Capability;
  ZeroMem(&Capability, sizeof(Capability));
  Capability.Size = (UINT8)sizeof(Capability);
  EFI_STATUS Status = Protocol->GetCapability(Protocol, &Capability);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "TCG get Capability failed. Aborting. ..\n"));
    return Status;
  }
  DEBUG((DEBUG_INFO, "ManufacturerID = %x\n", Capability.ManufacturerID));

  if (Capability.ManufacturerID == TPM2_MANUFACTURER_INTC) {
    DEBUG((DEBUG_INFO, "Matched. ..\n"));
    if (!EFI_ERROR(RdRandBytes(Count, Out))) {
      return EFI_SUCCESS;
    }
    // The processor failed 10 times for one byte. Rather than hand on a
    // predictable byte as part of an authorization value, the whole request
    // is taken from the TPM.
  }
  return TpmRandomBytes(Protocol, Count, Out);
}
