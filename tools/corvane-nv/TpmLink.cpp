// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TPM through tpm2-tss ESYS and the TCTI loader.
#include "TpmLink.h"

#include <tss2/tss2_esys.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ToolError.h"

namespace corvanenv {

namespace {

constexpr uint16_t kFallbackNvBuffer = 512;
// Layer bits of a TSS2_RC: 0 is the TPM itself.
constexpr uint32_t kLayerMask = 0xFFFF0000u;

/** "0x9A2" with at least Digits digits. */
std::string Hex32(uint32_t Value, int Digits) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%0*X", Digits, Value);
  return Text;
}

/** A hint for the codes provisioning meets most. */
std::string Hint(uint32_t Code) {
  uint32_t Base = (Code & 0x080) ? (Code & 0x0BF) : Code;
  switch (Base) {
    case 0x0A2:
    case 0x08E:
      return ": wrong platform authorization";
    case 0x14C:
      return ": the index is already defined";
    case 0x14A:
      return ": the index was defined but never written";
    case 0x149:
      return ": the index does not allow platform-authorized access";
    case 0x12F:
      return ": the index does not take its own authorization for this";
    case 0x08B:
      return ": the index is not defined";
    case 0x14B:
      return ": the TPM has no NV space left";
    case 0x121:
      return ": the TPM is in dictionary-attack lockout";
    default:
      return "";
  }
}

}  // namespace

std::string DescribeTpmCode(uint32_t Code) {
  if ((Code & kLayerMask) != 0) {
    // Not the TPM's: the stack's own layers (transport, marshalling).
    return std::string(Tss2_RC_Decode(Code)) + " (" + Hex32(Code, 8) + ")";
  }
  return rec::TpmResponseCodeName(Code) + " (" + Hex32(Code, 3) + ")" + Hint(Code);
}

TpmLink::TpmLink(const std::string &Tcti) : mTctiName(Tcti) {
  TSS2_RC Rc = Tss2_TctiLdr_Initialize(Tcti.c_str(), &mTcti);
  if (Rc != TSS2_RC_SUCCESS && (Rc & TSS2_RC_LAYER_MASK) == TSS2_TCTI_RC_LAYER &&
      (Rc & 0xFFFF) == TSS2_BASE_RC_IO_ERROR) {
    // Parsed and loaded, but nothing answers there.
    RuntimeFailure("TCTI \"" + text::Printable(Tcti) + "\": the TPM cannot be reached (" + Tss2_RC_Decode(Rc) + ")");
  }
  if (Rc != TSS2_RC_SUCCESS) {
    BadInput("TCTI \"" + text::Printable(Tcti) + "\": the TCTI loader cannot open it (" + Tss2_RC_Decode(Rc) +
             "); expected e.g. device:/dev/tpmrm0, swtpm:host=127.0.0.1,port=2321, mssim:host=...,port=..., "
             "cmd:\"corvane-nv-tpm STATE\"");
  }
  Rc = Esys_Initialize(&mEsys, mTcti, nullptr);
  if (Rc != TSS2_RC_SUCCESS) {
    Tss2_TctiLdr_Finalize(&mTcti);
    RuntimeFailure("TCTI \"" + text::Printable(Tcti) + "\": the TPM does not answer (" + Tss2_RC_Decode(Rc) + ")");
  }
}

TpmLink::~TpmLink() {
  if (mEsys != nullptr) {
    ClearPlatformAuth();
    Esys_Finalize(&mEsys);
  }
  if (mTcti != nullptr) Tss2_TctiLdr_Finalize(&mTcti);
}

void TpmLink::SetPlatformAuth(const Secret &Auth) {
  TPM2B_AUTH Value{};
  Value.size = static_cast<UINT16>(Auth.Size());
  std::memcpy(Value.buffer, Auth.Data(), Auth.Size());
  Esys_TR_SetAuth(mEsys, ESYS_TR_RH_PLATFORM, &Value);
  OPENSSL_cleanse(&Value, sizeof Value);
}

void TpmLink::ClearPlatformAuth() {
  TPM2B_AUTH Empty{};
  Esys_TR_SetAuth(mEsys, ESYS_TR_RH_PLATFORM, &Empty);
}

std::optional<NvPublicInfo> TpmLink::ReadPublic(uint32_t Index) {
  ESYS_TR Handle = ESYS_TR_NONE;
  TSS2_RC Rc = Esys_TR_FromTPMPublic(mEsys, Index, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &Handle);
  if (Rc != TSS2_RC_SUCCESS) {
    // An index that does not exist is a handle error on the first handle.
    if ((Rc & kLayerMask) == 0 && (Rc & 0x0BF) == 0x08B) return std::nullopt;
    RuntimeFailure("TPM2_NV_ReadPublic of " + Hex32(Index, 8) + ": " + DescribeTpmCode(Rc));
  }
  TPM2B_NV_PUBLIC *Public = nullptr;
  Rc = Esys_NV_ReadPublic(mEsys, Handle, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &Public, nullptr);
  Esys_TR_Close(mEsys, &Handle);
  if (Rc != TSS2_RC_SUCCESS) RuntimeFailure("TPM2_NV_ReadPublic of " + Hex32(Index, 8) + ": " + DescribeTpmCode(Rc));
  NvPublicInfo Info{Public->nvPublic.attributes, Public->nvPublic.dataSize, Public->nvPublic.nameAlg,
                    Public->nvPublic.nvIndex};
  Esys_Free(Public);
  return Info;
}

uint32_t TpmLink::Define(uint32_t Index, uint16_t Size, uint32_t Attributes, const Secret &PlatformAuth) {
  TPM2B_NV_PUBLIC Public{};
  Public.nvPublic.nvIndex = Index;
  Public.nvPublic.nameAlg = TPM2_ALG_SHA256;
  Public.nvPublic.attributes = Attributes;
  Public.nvPublic.dataSize = Size;
  TPM2B_AUTH IndexAuth{};
  ESYS_TR Handle = ESYS_TR_NONE;
  SetPlatformAuth(PlatformAuth);
  TSS2_RC Rc = Esys_NV_DefineSpace(mEsys, ESYS_TR_RH_PLATFORM, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &IndexAuth,
                                   &Public, &Handle);
  ClearPlatformAuth();
  if (Rc == TSS2_RC_SUCCESS) Esys_TR_Close(mEsys, &Handle);
  return Rc;
}

uint32_t TpmLink::Undefine(uint32_t Index, const Secret &PlatformAuth) {
  ESYS_TR Handle = ESYS_TR_NONE;
  TSS2_RC Rc = Esys_TR_FromTPMPublic(mEsys, Index, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &Handle);
  if (Rc != TSS2_RC_SUCCESS) return Rc;
  SetPlatformAuth(PlatformAuth);
  Rc = Esys_NV_UndefineSpace(mEsys, ESYS_TR_RH_PLATFORM, Handle, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE);
  ClearPlatformAuth();
  // A successful undefine has released the handle already.
  if (Rc != TSS2_RC_SUCCESS) Esys_TR_Close(mEsys, &Handle);
  return Rc;
}

uint32_t TpmLink::NvHandle(uint32_t Index, const std::string &What) {
  ESYS_TR Handle = ESYS_TR_NONE;
  TSS2_RC Rc = Esys_TR_FromTPMPublic(mEsys, Index, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &Handle);
  if (Rc != TSS2_RC_SUCCESS) {
    if ((Rc & kLayerMask) == 0 && (Rc & 0x0BF) == 0x08B) {
      RuntimeFailure(What + ": index " + Hex32(Index, 8) + " is not defined on this TPM (" + DescribeTpmCode(Rc) +
                     "); run define first");
    }
    RuntimeFailure(What + ": TPM2_NV_ReadPublic of " + Hex32(Index, 8) + ": " + DescribeTpmCode(Rc));
  }
  return Handle;
}

uint32_t TpmLink::EnableOwner(bool On, const Secret &PlatformAuth) {
  SetPlatformAuth(PlatformAuth);
  TSS2_RC Rc = Esys_HierarchyControl(mEsys, ESYS_TR_RH_PLATFORM, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                     ESYS_TR_RH_OWNER, On ? TPM2_YES : TPM2_NO);
  ClearPlatformAuth();
  return Rc;
}

bool TpmLink::OwnerEnabled() {
  TPMS_CAPABILITY_DATA *Data = nullptr;
  TSS2_RC Rc = Esys_GetCapability(mEsys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_TPM_PROPERTIES,
                                  TPM2_PT_STARTUP_CLEAR, 1, nullptr, &Data);
  if (Rc != TSS2_RC_SUCCESS || Data == nullptr || Data->data.tpmProperties.count != 1 ||
      Data->data.tpmProperties.tpmProperty[0].property != TPM2_PT_STARTUP_CLEAR) {
    Esys_Free(Data);
    RuntimeFailure("TPM2_GetCapability(TPM_PT_STARTUP_CLEAR): " + DescribeTpmCode(Rc));
  }
  const bool On = (Data->data.tpmProperties.tpmProperty[0].value & TPMA_STARTUP_CLEAR_SHENABLE) != 0;
  Esys_Free(Data);
  return On;
}

uint16_t TpmLink::MaxNvBuffer() {
  if (mMaxNvBuffer != 0) return mMaxNvBuffer;
  mMaxNvBuffer = kFallbackNvBuffer;
  TPMS_CAPABILITY_DATA *Data = nullptr;
  TSS2_RC Rc = Esys_GetCapability(mEsys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_TPM_PROPERTIES,
                                  TPM2_PT_NV_BUFFER_MAX, 1, nullptr, &Data);
  if (Rc == TSS2_RC_SUCCESS && Data != nullptr && Data->data.tpmProperties.count == 1 &&
      Data->data.tpmProperties.tpmProperty[0].property == TPM2_PT_NV_BUFFER_MAX &&
      Data->data.tpmProperties.tpmProperty[0].value != 0) {
    mMaxNvBuffer = static_cast<uint16_t>(
        std::min<uint32_t>(Data->data.tpmProperties.tpmProperty[0].value, sizeof(TPM2B_MAX_NV_BUFFER::buffer)));
  }
  Esys_Free(Data);
  return mMaxNvBuffer;
}

Bytes TpmLink::Read(uint32_t Index, uint16_t Size, const Secret &PlatformAuth, const std::string &What,
                    bool IndexAuth) {
  ESYS_TR Handle = NvHandle(Index, What);
  Bytes Out;
  TSS2_RC Rc = TSS2_RC_SUCCESS;
  while (Out.size() < Size) {
    uint16_t Piece = static_cast<uint16_t>(std::min<size_t>(MaxNvBuffer(), Size - Out.size()));
    TPM2B_MAX_NV_BUFFER *Data = nullptr;
    SetPlatformAuth(PlatformAuth);
    Rc = Esys_NV_Read(mEsys, IndexAuth ? Handle : ESYS_TR_RH_PLATFORM, Handle, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                      ESYS_TR_NONE, Piece, static_cast<uint16_t>(Out.size()), &Data);
    ClearPlatformAuth();
    if (Rc != TSS2_RC_SUCCESS) break;
    if (Data->size != Piece) {
      Esys_Free(Data);
      Esys_TR_Close(mEsys, &Handle);
      RuntimeFailure(What + ": TPM2_NV_Read of " + Hex32(Index, 8) + " gave " + std::to_string(Data->size) +
                     " bytes, asked for " + std::to_string(Piece));
    }
    Out.insert(Out.end(), Data->buffer, Data->buffer + Data->size);
    Esys_Free(Data);
  }
  Esys_TR_Close(mEsys, &Handle);
  if (Rc != TSS2_RC_SUCCESS) RuntimeFailure(What + ": TPM2_NV_Read of " + Hex32(Index, 8) + ": " + DescribeTpmCode(Rc));
  return Out;
}

void TpmLink::Write(uint32_t Index, const Bytes &Data, const Secret &PlatformAuth, const std::string &What) {
  ESYS_TR Handle = NvHandle(Index, What);
  TSS2_RC Rc = TSS2_RC_SUCCESS;
  for (size_t Offset = 0; Offset < Data.size() && Rc == TSS2_RC_SUCCESS;) {
    TPM2B_MAX_NV_BUFFER Piece{};
    Piece.size = static_cast<UINT16>(std::min<size_t>(MaxNvBuffer(), Data.size() - Offset));
    std::memcpy(Piece.buffer, Data.data() + Offset, Piece.size);
    SetPlatformAuth(PlatformAuth);
    Rc = Esys_NV_Write(mEsys, ESYS_TR_RH_PLATFORM, Handle, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &Piece,
                       static_cast<uint16_t>(Offset));
    ClearPlatformAuth();
    Offset += Piece.size;
  }
  Esys_TR_Close(mEsys, &Handle);
  if (Rc != TSS2_RC_SUCCESS)
    RuntimeFailure(What + ": TPM2_NV_Write of " + Hex32(Index, 8) + ": " + DescribeTpmCode(Rc));
}

std::map<uint16_t, Bytes> TpmLink::ReadPcr6() {
  TPMS_CAPABILITY_DATA *Banks = nullptr;
  TSS2_RC Rc =
      Esys_GetCapability(mEsys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_PCRS, 0, 1, nullptr, &Banks);
  if (Rc != TSS2_RC_SUCCESS) RuntimeFailure("TPM2_GetCapability(PCRS): " + DescribeTpmCode(Rc));
  std::map<uint16_t, Bytes> Out;
  const TPML_PCR_SELECTION &Allocated = Banks->data.assignedPCR;
  for (UINT32 B = 0; B < Allocated.count; B++) {
    const TPMS_PCR_SELECTION &Bank = Allocated.pcrSelections[B];
    if (Bank.sizeofSelect < 1 || !(Bank.pcrSelect[0] & (1u << 6))) continue;
    TPML_PCR_SELECTION Want{};
    Want.count = 1;
    Want.pcrSelections[0].hash = Bank.hash;
    Want.pcrSelections[0].sizeofSelect = 3;
    Want.pcrSelections[0].pcrSelect[0] = 1u << 6;
    TPML_DIGEST *Values = nullptr;
    Rc = Esys_PCR_Read(mEsys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &Want, nullptr, nullptr, &Values);
    if (Rc != TSS2_RC_SUCCESS) {
      Esys_Free(Banks);
      RuntimeFailure("TPM2_PCR_Read of PCR 6: " + DescribeTpmCode(Rc));
    }
    if (Values->count == 1)
      Out[Bank.hash] = Bytes(Values->digests[0].buffer, Values->digests[0].buffer + Values->digests[0].size);
    Esys_Free(Values);
  }
  Esys_Free(Banks);
  return Out;
}

}  // namespace corvanenv
