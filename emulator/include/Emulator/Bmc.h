// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC as the platform's IPMI transport sees it: every request is recorded
// in order, and the BMC can be made to refuse a number of sends. A failed
// send sets the response length to 0.
#pragma once
#include <cstdint>
#include <vector>

#include "Emulator/Platform.h"
#include "Protocol/PlatformOem.h"

namespace emu {

struct IpmiRequest {
  uint8_t NetFunction;
  uint8_t Lun;
  uint8_t Command;
  std::vector<uint8_t> Data;
  uint8_t ResponseCapacity;  // *ResponseDataSize on entry (set to 0 on a failure)
  EFI_STATUS Result;         // what the send returned
};

class Bmc {
 public:
  // Installs IpmiTransport on a new handle of Platform.
  explicit Bmc(Platform &Platform);
  ~Bmc();
  Bmc(const Bmc &) = delete;
  Bmc &operator=(const Bmc &) = delete;

  // The next Count sends fail with Status (a BMC that refuses or times out).
  void FailNextSends(unsigned Count, EFI_STATUS Status = EFI_TIMEOUT);
  // The completion code byte the BMC answers with (0 = success).
  void SetCompletionCode(uint8_t Code) { mCompletionCode = Code; }

  // Every send attempt, failed ones included, in order.
  const std::vector<IpmiRequest> &Requests() const { return mRequests; }
  void ClearRequests() { mRequests.clear(); }
  EFI_HANDLE Handle() const { return mHandle; }

 private:
  static EFI_STATUS EFIAPI SendIpmiCommand(IPMI_TRANSPORT *This, UINT8 NetFunction, UINT8 Lun, UINT8 Command,
                                           UINT8 *CommandData, UINT8 CommandDataSize, UINT8 *ResponseData,
                                           UINT8 *ResponseDataSize);
  static EFI_STATUS EFIAPI GetBmcStatus(IPMI_TRANSPORT *This, UINT32 *BmcStatus);

  struct Instance {
    IPMI_TRANSPORT Protocol;  // first, so This converts back to the instance
    Bmc *Owner;
  };

  Platform &mPlatform;
  Instance mInstance;
  EFI_HANDLE mHandle = nullptr;
  unsigned mFailCount = 0;
  EFI_STATUS mFailStatus = EFI_TIMEOUT;
  uint8_t mCompletionCode = 0;
  std::vector<IpmiRequest> mRequests;
};

}  // namespace emu
