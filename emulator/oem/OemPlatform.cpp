// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM information, TPM policy and trigger protocols of the emulated server.
#include "Emulator/OemPlatform.h"

namespace emu {

// Publishes a TPM information call, a TPM policy record and a trigger interface on the emulated
// platform. The information and policy objects fill in their data before installing it and
// uninstall it in their destructors.
TpmInfoProtocol::TpmInfoProtocol(Platform &Platform) : mPlatform(Platform) {
  mInstance.Protocol.Revision = 1;
  mInstance.Protocol.GetTpmInfo = &TpmInfoProtocol::GetTpmInfo;
  mInstance.Owner = this;
  mPlatform.InstallProtocol(&mHandle, gQelTcg2InfoProtocolGuid, &mInstance.Protocol);
}

TpmInfoProtocol::~TpmInfoProtocol() {
  if (mHandle != nullptr) {
    mPlatform.UninstallProtocol(mHandle, gQelTcg2InfoProtocolGuid);
  }
}

EFI_STATUS EFIAPI TpmInfoProtocol::GetTpmInfo(QEL_TCG2_INFO_PROTOCOL *This, TCG2_TPM_INFO **TpmInfo) {
  TpmInfoProtocol &Self = *reinterpret_cast<Instance *>(This)->Owner;
  // Counted ahead of the fault hook and the argument check, so failed queries count too.
  Self.mQueries++;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Self.mPlatform.ShouldFail("QelTcg2Info.GetTpmInfo", &Status)) {
    return Status;
  }
  if (TpmInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A stored error leaves *TpmInfo untouched. On success the caller gets a pointer to mInfo inside
  // this object, not a copy, so it lasts no longer than the object.
  if (EFI_ERROR(Self.mQueryStatus)) {
    return Self.mQueryStatus;
  }
  *TpmInfo = &Self.mInfo;
  return EFI_SUCCESS;
}

TpmPolicy::TpmPolicy(Platform &Platform, uint8_t PhAuthDigestSize, uint8_t PhRandomization) : mPlatform(Platform) {
  mRecord.PhAuthDigestSize = PhAuthDigestSize;
  mRecord.PhRandomization = PhRandomization;
  mPlatform.InstallProtocol(&mHandle, gTpmPolicyProtocolGuid, &mRecord);
}

TpmPolicy::~TpmPolicy() {
  if (mHandle != nullptr) {
    mPlatform.UninstallProtocol(mHandle, gTpmPolicyProtocolGuid);
  }
}

EFI_STATUS TriggerProtocol::Install() {
  EFI_HANDLE Handle = nullptr;
  return mPlatform.InstallProtocol(&Handle, kTriggerProtocolGuid, mDummy);
}

}  // namespace emu
