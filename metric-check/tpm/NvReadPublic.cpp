// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM2_NV_ReadPublic of the object's NV index, without sessions.
#include "tpm/NvReadPublic.h"

#include "tpm/ResponseCodes.h"
#include "tpm/Tpm2Transport.h"

namespace {

// Header and nvIndex.
constexpr UINT32 TPM2_NV_READ_PUBLIC_COMMAND_CAPACITY = TPM2_HEADER_SIZE + 4;
// The fields of TPMS_NV_PUBLIC around its policy: nvIndex, nameAlg,
// attributes, the policy's size and dataSize.
constexpr UINT16 TPM2_NV_PUBLIC_FIXED_SIZE = 4 + 2 + 4 + 2 + 2;
// Header, TPM2B_NV_PUBLIC with the largest policy, TPM2B_NAME (a name
// algorithm and the largest digest).
constexpr UINT32 TPM2_NV_READ_PUBLIC_RESPONSE_CAPACITY =
    TPM2_HEADER_SIZE + 2 + TPM2_NV_PUBLIC_FIXED_SIZE + MAX_DIGEST_BUFFER + 2 + 2 + MAX_DIGEST_BUFFER;
static_assert(TPM2_NV_READ_PUBLIC_RESPONSE_CAPACITY == 158, "NV ReadPublic output capacity");

}  // namespace

EFI_STATUS Tpm2NvReadPublic(IN TPM2_NV_OBJECT *Tpm2NvObject, OUT TPMS_NV_PUBLIC *Public) {
  if (Tpm2NvObject->TrEEProtocolInstance == NULL || Public == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TPM2_LOCAL_BUFFER<TPM2_NV_READ_PUBLIC_COMMAND_CAPACITY> Command;
  ByteWriter Writer(Command.Bytes(), Command.Capacity());
  Tpm2BeginCommand(&Writer, TPM_ST_NO_SESSIONS, TPM_CC_NV_ReadPublic);
  Writer.U32Be(Tpm2NvObject->NvIndex);

  TPM2_RESPONSE_BUFFER<TPM2_NV_READ_PUBLIC_RESPONSE_CAPACITY> Response;
  TPM2_RESPONSE_HEADER Header;
  EFI_STATUS Status = Tpm2Exchange(Tpm2NvObject->TrEEProtocolInstance, &Writer, Response.Bytes(), Response.Capacity(),
                                   "Tpm2NvReadPublic - responseCode - %x\n", &Header);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Header.ResponseCode != TPM_RC_SUCCESS) {
    return Tpm2NvReadStatus(Header.ResponseCode);
  }

  // Only the bytes the TPM claims are read, and the public area must be
  // exactly its fields: a cut or padded area is a broken answer, not one
  // to judge an index by. The name after it is not needed, but an answer
  // cut inside it is refused as any cut answer is.
  // Locals, not the packed record's members: their addresses are taken.
  UINT16 AreaSize = 0;
  UINT32 NvIndex = 0;
  UINT16 NameAlg = 0;
  UINT32 Attributes = 0;
  UINT16 PolicySize = 0;
  UINT16 DataSize = 0;
  UINT16 NameSize = 0;
  TPMS_NV_PUBLIC Area = {};
  ByteReader Reader(Response.Bytes(), Header.Length);
  Reader.Seek(TPM2_HEADER_SIZE).U16Be(&AreaSize);
  UINTN AreaStart = Reader.Position();
  Reader.U32Be(&NvIndex).U16Be(&NameAlg).U32Be(&Attributes).U16Be(&PolicySize);
  if (!Reader.Ok() || PolicySize > MAX_DIGEST_BUFFER) {
    return EFI_DEVICE_ERROR;
  }
  Reader.Bytes(Area.authPolicy.buffer, PolicySize).U16Be(&DataSize);
  if (!Reader.Ok() || Reader.Position() - AreaStart != AreaSize) {
    return EFI_DEVICE_ERROR;
  }
  Reader.U16Be(&NameSize).Skip(NameSize);
  if (!Reader.Ok()) {
    return EFI_DEVICE_ERROR;
  }
  Area.nvIndex = NvIndex;
  Area.nameAlg = NameAlg;
  Area.attributes = Attributes;
  Area.authPolicy.size = PolicySize;
  Area.dataSize = DataSize;
  *Public = Area;
  return EFI_SUCCESS;
}
