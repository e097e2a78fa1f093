// SPDX-License-Identifier: BSD-2-Clause-Patent
// A tiny boot-service driver that proves the emulated platform's TPM path end
// to end: through the TCG2 protocol it takes random bytes from the TPM
// (TPM2_GetRandom), defines an NV index under TPM_RH_PLATFORM with the empty
// password session, writes the random bytes to it and reads them back.
//
// Freestanding driver code: pool memory only, through PoolGuard.
#include "IndustryStandard/Tpm20.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteStream.h"
#include "Library/DebugLib.h"
#include "Library/PrintLib.h"
#include "Library/UefiLib.h"
#include "Protocol/Tcg2.h"
#include "Uefi/DriverEntry.h"

namespace {

constexpr UINT32 SMOKE_NV_INDEX = 0x01C10100;
constexpr UINT16 SMOKE_RANDOM_SIZE = 16;
constexpr TPMA_NV SMOKE_NV_ATTRIBUTES = TPMA_NV_PPWRITE | TPMA_NV_PPREAD | TPMA_NV_NO_DA | TPMA_NV_PLATFORMCREATE;
constexpr UINT32 SMOKE_RESPONSE_CAPACITY = 512;
constexpr UINTN TPM_RESPONSE_HEADER_SIZE = 10;

/**
  Writes the empty password session with its authorizationSize.

  @param Writer  Command being marshalled.
**/
VOID WriteEmptyPasswordSession(ByteWriter &Writer) {
  Writer.U32Be(9).U32Be(TPM_RS_PW).U16Be(0).U8(0).U16Be(0);
}

/**
  Patches commandSize, sends the command and checks the response header.

  @param Tcg2       The TCG2 protocol.
  @param Command    Marshalled command (header written, size not yet).
  @param Response   Response buffer of SMOKE_RESPONSE_CAPACITY bytes.
  @param Reader     Receives a reader over the response, after its header.
  @param Rc         Receives the TPM response code.

  @retval EFI_SUCCESS           The TPM answered; *Rc holds its code.
  @retval EFI_BAD_BUFFER_SIZE   The command did not fit its buffer.
  @retval EFI_DEVICE_ERROR      The response header is malformed.
  @retval other                 SubmitCommand's own failure.
**/
EFI_STATUS SubmitTpmCommand(EFI_TCG2_PROTOCOL *Tcg2, ByteWriter &Command, UINT8 *Response, ByteReader *Reader,
                            TPM_RC *Rc) {
  if (!Command.Ok() || !Command.PatchU32Be(2, (UINT32)Command.Size())) {
    return EFI_BAD_BUFFER_SIZE;
  }
  EFI_STATUS Status = Tcg2->SubmitCommand(Tcg2, (UINT32)Command.Size(), Command.Data(), SMOKE_RESPONSE_CAPACITY,
                                          Response);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 Tag = 0;
  UINT32 Size = 0;
  ByteReader Header(Response, TPM_RESPONSE_HEADER_SIZE);
  Header.U16Be(&Tag).U32Be(&Size).U32Be(Rc);
  if (!Header.Ok() || Size < TPM_RESPONSE_HEADER_SIZE || Size > SMOKE_RESPONSE_CAPACITY) {
    return EFI_DEVICE_ERROR;
  }
  *Reader = ByteReader(Response, Size);
  Reader->Skip(TPM_RESPONSE_HEADER_SIZE);
  return EFI_SUCCESS;
}

/**
  Takes SMOKE_RANDOM_SIZE random bytes from the TPM with TPM2_GetRandom.

  @param Tcg2      The TCG2 protocol.
  @param Response  Response buffer of SMOKE_RESPONSE_CAPACITY bytes.
  @param Random    Receives SMOKE_RANDOM_SIZE bytes.

  @retval EFI_SUCCESS       Random holds the bytes.
  @retval EFI_DEVICE_ERROR  The TPM refused or answered too few bytes.
  @retval other             The transport's failure.
**/
EFI_STATUS SmokeGetRandom(EFI_TCG2_PROTOCOL *Tcg2, UINT8 *Response, UINT8 *Random) {
  UINT8 Buffer[12];
  ByteWriter Command(Buffer, sizeof(Buffer));
  Command.U16Be(TPM_ST_NO_SESSIONS).U32Be(0).U32Be(TPM_CC_GetRandom).U16Be(SMOKE_RANDOM_SIZE);
  ByteReader Reader(NULL, 0);
  TPM_RC Rc = 0;
  EFI_STATUS Status = SubmitTpmCommand(Tcg2, Command, Response, &Reader, &Rc);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "TpmSmoke: GetRandom SubmitCommand: %r\n", Status));
    return Status;
  }
  UINT16 Size = 0;
  Reader.U16Be(&Size).Bytes(Random, SMOKE_RANDOM_SIZE);
  if (Rc != TPM_RC_SUCCESS || Size != SMOKE_RANDOM_SIZE || !Reader.Ok()) {
    DEBUG((DEBUG_ERROR, "TpmSmoke: GetRandom response code 0x%X, %d bytes\n", Rc, Size));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

/**
  Defines the smoke NV index under the platform hierarchy; an index left by
  an earlier boot counts as defined.

  @param Tcg2      The TCG2 protocol.
  @param Response  Response buffer of SMOKE_RESPONSE_CAPACITY bytes.

  @retval EFI_SUCCESS       The index exists.
  @retval EFI_DEVICE_ERROR  The TPM refused the definition.
  @retval other             The transport's failure.
**/
EFI_STATUS SmokeDefineIndex(EFI_TCG2_PROTOCOL *Tcg2, UINT8 *Response) {
  UINT8 Buffer[64];
  ByteWriter Command(Buffer, sizeof(Buffer));
  Command.U16Be(TPM_ST_SESSIONS).U32Be(0).U32Be(TPM_CC_NV_DefineSpace).U32Be(TPM_RH_PLATFORM);
  WriteEmptyPasswordSession(Command);
  Command.U16Be(0);  // auth: empty
  Command.U16Be(14).U32Be(SMOKE_NV_INDEX).U16Be(TPM_ALG_SHA256).U32Be(SMOKE_NV_ATTRIBUTES).U16Be(0).U16Be(
      SMOKE_RANDOM_SIZE);
  ByteReader Reader(NULL, 0);
  TPM_RC Rc = 0;
  EFI_STATUS Status = SubmitTpmCommand(Tcg2, Command, Response, &Reader, &Rc);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "TpmSmoke: NV_DefineSpace SubmitCommand: %r\n", Status));
    return Status;
  }
  if (Rc != TPM_RC_SUCCESS && Rc != TPM_RC_NV_DEFINED) {
    DEBUG((DEBUG_ERROR, "TpmSmoke: NV_DefineSpace response code 0x%X\n", Rc));
    return EFI_DEVICE_ERROR;
  }
  DEBUG((DEBUG_INFO, "TpmSmoke: NV index 0x%08X defined\n", SMOKE_NV_INDEX));
  return EFI_SUCCESS;
}

/**
  Writes SMOKE_RANDOM_SIZE bytes at offset 0 of the smoke index.

  @param Tcg2      The TCG2 protocol.
  @param Response  Response buffer of SMOKE_RESPONSE_CAPACITY bytes.
  @param Data      The bytes to write.

  @retval EFI_SUCCESS       Written.
  @retval EFI_DEVICE_ERROR  The TPM refused the write.
  @retval other             The transport's failure.
**/
EFI_STATUS SmokeWriteIndex(EFI_TCG2_PROTOCOL *Tcg2, UINT8 *Response, CONST UINT8 *Data) {
  UINT8 Buffer[64];
  ByteWriter Command(Buffer, sizeof(Buffer));
  Command.U16Be(TPM_ST_SESSIONS).U32Be(0).U32Be(TPM_CC_NV_Write).U32Be(TPM_RH_PLATFORM).U32Be(SMOKE_NV_INDEX);
  WriteEmptyPasswordSession(Command);
  Command.U16Be(SMOKE_RANDOM_SIZE).Bytes(Data, SMOKE_RANDOM_SIZE).U16Be(0);
  ByteReader Reader(NULL, 0);
  TPM_RC Rc = 0;
  EFI_STATUS Status = SubmitTpmCommand(Tcg2, Command, Response, &Reader, &Rc);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "TpmSmoke: NV_Write SubmitCommand: %r\n", Status));
    return Status;
  }
  if (Rc != TPM_RC_SUCCESS) {
    DEBUG((DEBUG_ERROR, "TpmSmoke: NV_Write response code 0x%X\n", Rc));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

/**
  Reads SMOKE_RANDOM_SIZE bytes at offset 0 of the smoke index.

  @param Tcg2      The TCG2 protocol.
  @param Response  Response buffer of SMOKE_RESPONSE_CAPACITY bytes.
  @param Data      Receives the bytes.

  @retval EFI_SUCCESS       Data holds the index's content.
  @retval EFI_DEVICE_ERROR  The TPM refused the read or answered short.
  @retval other             The transport's failure.
**/
EFI_STATUS SmokeReadIndex(EFI_TCG2_PROTOCOL *Tcg2, UINT8 *Response, UINT8 *Data) {
  UINT8 Buffer[64];
  ByteWriter Command(Buffer, sizeof(Buffer));
  Command.U16Be(TPM_ST_SESSIONS).U32Be(0).U32Be(TPM_CC_NV_Read).U32Be(TPM_RH_PLATFORM).U32Be(SMOKE_NV_INDEX);
  WriteEmptyPasswordSession(Command);
  Command.U16Be(SMOKE_RANDOM_SIZE).U16Be(0);
  ByteReader Reader(NULL, 0);
  TPM_RC Rc = 0;
  EFI_STATUS Status = SubmitTpmCommand(Tcg2, Command, Response, &Reader, &Rc);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "TpmSmoke: NV_Read SubmitCommand: %r\n", Status));
    return Status;
  }
  UINT32 ParameterSize = 0;
  UINT16 Size = 0;
  Reader.U32Be(&ParameterSize).U16Be(&Size).Bytes(Data, SMOKE_RANDOM_SIZE);
  if (Rc != TPM_RC_SUCCESS || Size != SMOKE_RANDOM_SIZE || !Reader.Ok()) {
    DEBUG((DEBUG_ERROR, "TpmSmoke: NV_Read response code 0x%X\n", Rc));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

/**
  Formats bytes as upper-case hex.

  @param Data    The bytes.
  @param Length  Their count.
  @param Text    Receives 2 * Length characters and a NUL.
  @param Size    Capacity of Text.
**/
VOID FormatHex(CONST UINT8 *Data, UINTN Length, CHAR8 *Text, UINTN Size) {
  for (UINTN I = 0; I < Length && 2 * I + 2 < Size; I++) {
    AsciiSPrint(Text + 2 * I, Size - 2 * I, "%02X", Data[I]);
  }
}

}  // namespace

/**
  The smoke driver's entry point.

  @param ImageHandle  This image.
  @param SystemTable  The UEFI System Table.

  @retval EFI_SUCCESS       Random bytes were written to the NV index and read
                            back unchanged.
  @retval EFI_NOT_FOUND     No TCG2 protocol.
  @retval EFI_OUT_OF_RESOURCES  No pool for the response buffer.
  @retval EFI_DEVICE_ERROR  The read-back differs, or the TPM refused a step.
  @retval other             A step's transport failure.
**/
EFI_DRIVER_ENTRY_POINT(TpmSmokeDriverEntry) {
  EFI_STATUS Status = UefiLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_TCG2_PROTOCOL *Tcg2 = NULL;
  Status = gBS->LocateProtocol(&gEfiTrEEProtocolGuid, NULL, (VOID **)&Tcg2);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "TpmSmoke: no TCG2 protocol: %r\n", Status));
    return Status;
  }
  PoolGuard Response(AllocatePool(SMOKE_RESPONSE_CAPACITY));
  if (Response.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINT8 Random[SMOKE_RANDOM_SIZE];
  UINT8 ReadBack[SMOKE_RANDOM_SIZE];
  CHAR8 Hex[2 * SMOKE_RANDOM_SIZE + 1] = {0};
  Status = SmokeGetRandom(Tcg2, Response.As<UINT8>(), Random);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FormatHex(Random, sizeof(Random), Hex, sizeof(Hex));
  DEBUG((DEBUG_INFO, "TpmSmoke: random %a\n", Hex));

  Status = SmokeDefineIndex(Tcg2, Response.As<UINT8>());
  if (!EFI_ERROR(Status)) {
    Status = SmokeWriteIndex(Tcg2, Response.As<UINT8>(), Random);
  }
  if (!EFI_ERROR(Status)) {
    Status = SmokeReadIndex(Tcg2, Response.As<UINT8>(), ReadBack);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (CompareMem(Random, ReadBack, sizeof(Random)) != 0) {
    DEBUG((DEBUG_ERROR, "TpmSmoke: NV read-back differs\n"));
    return EFI_DEVICE_ERROR;
  }
  DEBUG((DEBUG_INFO, "TpmSmoke: NV read-back matches\n"));
  return EFI_SUCCESS;
}
