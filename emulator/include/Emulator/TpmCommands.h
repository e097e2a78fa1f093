// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host-side TPM commands, straight to the engine (not through the TCG2
// protocol, so nothing of it shows up in the driver's traffic): the factory
// provisioning of NV indices, reading what a driver left behind, and raw
// commands, for the tools and the tests alike. Every function returns the TPM's response code (0 on success;
// 0x101, TPM_RC_FAILURE, when the TPM gave no usable response).
#pragma once
#include <cstdint>

#include "Emulator/TpmMarshal.h"

namespace emu {

class TpmEngine;

namespace tpm {

constexpr uint32_t kRhOwner = 0x40000001;
constexpr uint32_t kRhLockout = 0x4000000A;
constexpr uint32_t kRhEndorsement = 0x4000000B;
constexpr uint32_t kRhPlatform = 0x4000000C;
constexpr uint16_t kAlgSha256 = 0x000B;

struct NvIndexSpec {
  uint32_t Index;
  uint16_t DataSize;
  uint32_t Attributes;          // TPMA_NV bits, as the TPM takes them
  Bytes Auth = {};              // the index's own authorization value
  uint16_t NameAlg = kAlgSha256;
  Bytes AuthPolicy = {};
};

// TPM2_NV_DefineSpace under TPM_RH_PLATFORM, authorized with PlatformAuth
// (empty: the empty platform authorization of a freshly reset TPM). The TPM
// requires TPMA_NV_PLATFORMCREATE in Attributes for this hierarchy.
uint32_t NvDefine(TpmEngine &Tpm, const NvIndexSpec &Spec, const Bytes &PlatformAuth = {});
// TPM2_NV_UndefineSpace of a platform-created index.
uint32_t NvUndefine(TpmEngine &Tpm, uint32_t Index, const Bytes &PlatformAuth = {});

// TPM2_NV_Write / TPM2_NV_Read with a password session on AuthHandle
// (kRhPlatform, kRhOwner or the index itself). Transfers above the TPM's
// 1024-byte NV buffer are split into several commands.
uint32_t NvWrite(TpmEngine &Tpm, uint32_t AuthHandle, uint32_t Index, const Bytes &Data, uint16_t Offset = 0,
                 const Bytes &Auth = {});
uint32_t NvRead(TpmEngine &Tpm, uint32_t AuthHandle, uint32_t Index, uint16_t Size, uint16_t Offset, Bytes *Data,
                const Bytes &Auth = {});

// TPM2_PCR_Read of one PCR in one bank. *Digest is left empty when the bank
// holds no such PCR (not allocated).
uint32_t PcrRead(TpmEngine &Tpm, uint16_t AlgId, uint32_t PcrIndex, Bytes *Digest);

// TPM2_HierarchyChangeAuth of Hierarchy, authorized with CurrentAuth.
uint32_t HierarchyChangeAuth(TpmEngine &Tpm, uint32_t Hierarchy, const Bytes &NewAuth,
                             const Bytes &CurrentAuth = {});

// Any command, as bytes; the whole response back (empty: no response).
Bytes SendRaw(TpmEngine &Tpm, const Bytes &Command);

}  // namespace tpm
}  // namespace emu
