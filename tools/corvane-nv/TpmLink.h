// SPDX-License-Identifier: BSD-2-Clause-Patent
// One TPM reached through tpm2-tss: the TCTI loader opens the transport
// named by a TCTI string (device:, swtpm:, mssim:, cmd:, ...) and ESYS sends
// the commands. Platform-authorized commands use a password session whose
// value is set just before the command and cleared right after it.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Records.h"
#include "Secret.h"

#include <tss2/tss2_esys.h>

namespace corvanenv {

// What TPM2_NV_ReadPublic says of an index.
struct NvPublicInfo {
  uint32_t Attributes = 0;  // TPMA_NV_WRITTEN included
  uint16_t Size = 0;
  uint16_t NameAlg = 0;
  uint32_t Index = 0;       // as the public area names it
};

class TpmLink {
 public:
  // Throws ToolError 2 for a TCTI string the loader cannot parse or load,
  // 1 for a transport that does not answer.
  explicit TpmLink(const std::string &Tcti);
  ~TpmLink();
  TpmLink(const TpmLink &) = delete;
  TpmLink &operator=(const TpmLink &) = delete;

  // None when the index is not defined.
  std::optional<NvPublicInfo> ReadPublic(uint32_t Index);
  // TPM2_NV_DefineSpace under TPM_RH_PLATFORM with an empty index authorization.
  // Returns the TPM's response code (0: defined).
  uint32_t Define(uint32_t Index, uint16_t Size, uint32_t Attributes, const Secret &PlatformAuth);
  // TPM2_NV_UndefineSpace of a platform-created index under TPM_RH_PLATFORM.
  // Returns the TPM's response code (0: gone).
  uint32_t Undefine(uint32_t Index, const Secret &PlatformAuth);
  // Whole-record read and write under TPM_RH_PLATFORM, in pieces the TPM
  // takes; a read may instead authorize with the index itself (its empty
  // value), which needs no platform value. Throw ToolError 1 naming the
  // command, the index and the TPM's code.
  Bytes Read(uint32_t Index, uint16_t Size, const Secret &PlatformAuth, const std::string &What,
             bool IndexAuth = false);
  void Write(uint32_t Index, const Bytes &Data, const Secret &PlatformAuth, const std::string &What);
  // TPM2_HierarchyControl under TPM_RH_PLATFORM: the owner hierarchy's use
  // (shEnable) off or on. Off, no owner-authorized command (an owner
  // TPM2_NV_DefineSpace) is taken until it is on again or the next
  // TPM2_Startup(CLEAR). Returns the TPM's response code.
  uint32_t EnableOwner(bool On, const Secret &PlatformAuth);
  // shEnable of TPM_PT_STARTUP_CLEAR: the owner hierarchy is in use.
  bool OwnerEnabled();
  // PCR 6 of each allocated bank, by TPM_ALG_ID.
  std::map<uint16_t, Bytes> ReadPcr6();
  // The ESYS context, for commands beyond the records' (attestation).
  ESYS_CONTEXT *Esys() { return mEsys; }

 private:
  // The platform value for the next command only, copied into ESYS and wiped from the copy here.
  void SetPlatformAuth(const Secret &Auth);
  // Back to empty, so the value does not stay in the ESYS context.
  void ClearPlatformAuth();
  // The largest NV transfer the TPM takes (TPM_PT_NV_BUFFER_MAX).
  uint16_t MaxNvBuffer();
  // The ESYS object of a defined index; throws naming a missing one.
  uint32_t NvHandle(uint32_t Index, const std::string &What);

  TSS2_TCTI_CONTEXT *mTcti = nullptr;
  ESYS_CONTEXT *mEsys = nullptr;
  std::string mTctiName;
  uint16_t mMaxNvBuffer = 0;
};

// "TPM_RC_BAD_AUTH + S1 (0x9A2)" and a hint for the codes a user meets.
std::string DescribeTpmCode(uint32_t Code);

}  // namespace corvanenv
