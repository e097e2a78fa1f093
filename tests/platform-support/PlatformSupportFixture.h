// SPDX-License-Identifier: BSD-2-Clause-Patent
// One emulated boot with CorvanePlatformSupport loaded from its module, a
// KCS BMC model on the ports, and helpers to call the protocols it installs.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "Emulator/Platform.h"
#include "KcsBmcModel.h"
#include "Protocol/PlatformOem.h"

namespace pstest {

class PlatformSupportBoot : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(mBoard->TplErrors().empty());
    EXPECT_TRUE(mBoard->PoolErrors().empty());
  }

  // Loads the module (the default settings, or the variant built with KCS
  // base 0xCA8 and a policy that switches the authorization change off).
  EFI_STATUS Load(const char *Module = PLATFORM_SUPPORT_MODULE) {
    return mBoard->LoadDriver(Module, "CorvanePlatformSupportEntry", "CorvanePlatformSupport");
  }

  template <typename T> T *Find(const EFI_GUID &Guid) const {
    std::vector<EFI_HANDLE> Handles = mBoard->HandlesWith(Guid);
    return Handles.empty() ? nullptr : static_cast<T *>(mBoard->FindProtocol(Handles.front(), Guid));
  }
  IPMI_TRANSPORT *Transport() const { return Find<IPMI_TRANSPORT>(gIpmiTransportProtocolGuid); }

  // One SendIpmiCommand; Response gets the stored bytes.
  EFI_STATUS Send(uint8_t NetFn, uint8_t Cmd, Bytes Data, Bytes *Response, uint8_t Capacity = 64, uint8_t Lun = 0) {
    Bytes Buffer(Capacity);
    uint8_t Size = Capacity;
    EFI_STATUS Status = EFI_SUCCESS;
    mBoard->RunAs("Caller", [&] {
      Status = Transport()->SendIpmiCommand(Transport(), NetFn, Lun, Cmd, Data.empty() ? nullptr : Data.data(),
                                            static_cast<UINT8>(Data.size()), Buffer.data(), &Size);
    });
    Buffer.resize(std::min<size_t>(Size, Capacity));
    if (Response) *Response = Buffer;
    mLastSize = Size;
    return Status;
  }

  // Microseconds stalled from index First of the platform's stall list.
  UINTN StalledSince(size_t First) const {
    const std::vector<UINTN> &S = mBoard->Stalls();
    return std::accumulate(S.begin() + std::min(First, S.size()), S.end(), UINTN(0));
  }

  std::unique_ptr<emu::Platform> mBoard = std::make_unique<emu::Platform>();
  uint8_t mLastSize = 0;
};

}  // namespace pstest
