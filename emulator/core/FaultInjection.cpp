// SPDX-License-Identifier: BSD-2-Clause-Patent
// Call counting, the call trace and armed failures. Every boot and runtime
// service and every device-model protocol function enters here first; the
// cost per call is a counter, a vector push and two cheap lookups.
#include "PlatformImpl.h"

namespace emu {

uint32_t Platform::Impl::InternCall(std::string_view Name, EFI_STATUS Natural) {
  auto It = CallIds.find(Name);
  if (It != CallIds.end()) return It->second;
  uint32_t Id = static_cast<uint32_t>(CallNameStore.size());
  CallNameStore.emplace_back(Name);
  CallIds.emplace(std::string_view(CallNameStore.back()), Id);
  NaturalFailure.push_back(Natural);
  FailNextByCall.emplace_back();
  return Id;
}

bool Platform::Impl::Enter(uint32_t Call, EFI_STATUS *Status) {
  ++CallCount;
  Trace.push_back(Call);
  EFI_STATUS Armed = 0;
  bool Hit = false;
  if (!FailAtNumber.empty()) {
    auto It = FailAtNumber.find(CallCount);
    if (It != FailAtNumber.end()) {
      Armed = It->second;
      FailAtNumber.erase(It);
      Hit = true;
    }
  }
  if (!Hit && FailNextByCall[Call].Remaining != 0) {
    --FailNextByCall[Call].Remaining;
    Armed = FailNextByCall[Call].Status;
    Hit = true;
  }
  if (!Hit) return false;
  *Status = Armed == kNaturalFailure ? NaturalFailure[Call] : Armed;
  Injected.emplace_back(CallCount, Call);
  return true;
}

void Platform::FailNext(const std::string &Call, unsigned Count, EFI_STATUS Status) {
  uint32_t Id = mImpl->InternCall(Call, EFI_DEVICE_ERROR);
  mImpl->FailNextByCall[Id] = {Count, Status};
}

void Platform::FailCallNumber(uint64_t K, EFI_STATUS Status) { mImpl->FailAtNumber[K] = Status; }

void Platform::ClearFaults() {
  for (auto &Armed : mImpl->FailNextByCall) Armed = {};
  mImpl->FailAtNumber.clear();
}

uint64_t Platform::CallCount() const { return mImpl->CallCount; }

const std::vector<std::string> &Platform::CallTrace() const {
  auto &Text = mImpl->TraceText;
  const auto &Trace = mImpl->Trace;
  Text.reserve(Trace.size());
  for (size_t I = Text.size(); I < Trace.size(); ++I) Text.push_back(mImpl->CallNameStore[Trace[I]]);
  return Text;
}

std::vector<std::pair<uint64_t, std::string>> Platform::InjectedFailures() const {
  std::vector<std::pair<uint64_t, std::string>> Out;
  for (const auto &[Number, Call] : mImpl->Injected) Out.emplace_back(Number, mImpl->CallNameStore[Call]);
  return Out;
}

bool Platform::ShouldFail(const char *Call, EFI_STATUS *Status, EFI_STATUS Natural) {
  // A name armed by FailNext before its first call was interned with the
  // device default; the model's own natural status takes over here.
  uint32_t Id = mImpl->InternCall(Call, Natural);
  if (Id >= kServiceCount) mImpl->NaturalFailure[Id] = Natural;
  EFI_STATUS Injected = EFI_SUCCESS;
  if (!mImpl->Enter(Id, &Injected)) return false;
  if (Status != nullptr) *Status = Injected;
  return true;
}

}  // namespace emu
