// SPDX-License-Identifier: BSD-2-Clause-Patent
// The server platform's own protocols that the metric-check driver reads:
// TPM information, TPM policy, and the protocol whose installation triggers
// the disk-information driver's passes. Each is installed on its own handle
// and can be removed again to model a platform that lacks it.
#pragma once
#include <cstdint>

#include "Emulator/Platform.h"
#include "Protocol/PlatformOem.h"

namespace emu {

// QelTcg2InfoProtocol with a settable Tcg2TpmInfo record.
class TpmInfoProtocol {
 public:
  explicit TpmInfoProtocol(Platform &Platform);
  ~TpmInfoProtocol();
  TpmInfoProtocol(const TpmInfoProtocol &) = delete;
  TpmInfoProtocol &operator=(const TpmInfoProtocol &) = delete;

  TCG2_TPM_INFO &Info() { return mInfo; }
  // Makes GetTpmInfo fail with Status (EFI_SUCCESS clears it).
  void SetQueryStatus(EFI_STATUS Status) { mQueryStatus = Status; }
  unsigned QueryCount() const { return mQueries; }

 private:
  static EFI_STATUS EFIAPI GetTpmInfo(QEL_TCG2_INFO_PROTOCOL *This, TCG2_TPM_INFO **TpmInfo);
  struct Instance {
    QEL_TCG2_INFO_PROTOCOL Protocol;
    TpmInfoProtocol *Owner;
  };
  Platform &mPlatform;
  Instance mInstance;
  TCG2_TPM_INFO mInfo{};
  EFI_HANDLE mHandle = nullptr;
  EFI_STATUS mQueryStatus = EFI_SUCCESS;
  unsigned mQueries = 0;
};

// TpmPolicyProtocol: a plain record whose bytes 6 and 16 the driver reads.
class TpmPolicy {
 public:
  TpmPolicy(Platform &Platform, uint8_t PhAuthDigestSize, uint8_t PhRandomization);
  ~TpmPolicy();
  TpmPolicy(const TpmPolicy &) = delete;
  TpmPolicy &operator=(const TpmPolicy &) = delete;

  TPM_POLICY_PROTOCOL &Record() { return mRecord; }

 private:
  Platform &mPlatform;
  TPM_POLICY_PROTOCOL mRecord{};
  EFI_HANDLE mHandle = nullptr;
};

// The protocol whose installation starts another disk-discovery pass. Each
// Install() puts one more interface on a new handle, as a platform driver
// that connects more storage would.
constexpr EFI_GUID kTriggerProtocolGuid = {0xDBC9FD21, 0xFAD8, 0x45B0, {0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93}};

class TriggerProtocol {
 public:
  explicit TriggerProtocol(Platform &Platform) : mPlatform(Platform) {}
  EFI_STATUS Install();

 private:
  Platform &mPlatform;
  uint8_t mDummy[8] = {};
};

}  // namespace emu
