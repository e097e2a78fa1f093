// SPDX-License-Identifier: BSD-2-Clause-Patent
// Platform life cycle: the single live platform, its construction and the
// order of teardown.
#include "PlatformImpl.h"

#include <cstdio>
#include <cstdlib>

namespace emu {

namespace {
Platform *gLivePlatform = nullptr;
}  // namespace

Platform::Impl &Platform::Impl::Get() {
  if (gLivePlatform == nullptr) {
    std::fprintf(stderr, "emu::Platform: a UEFI service was called while no platform is live\n");
    std::abort();
  }
  return *gLivePlatform->mImpl;
}

uint32_t Platform::Impl::InternImage(const std::string &Name) {
  auto It = ImageIds.find(Name);
  if (It != ImageIds.end()) return It->second;
  uint32_t Id = static_cast<uint32_t>(ImageNames.size());
  ImageNames.push_back(Name);
  ImageIds.emplace(Name, Id);
  return Id;
}

Platform::Platform() : mImpl(std::make_unique<Impl>()) {
  if (gLivePlatform != nullptr) {
    std::fprintf(stderr,
                 "emu::Platform: a second platform was constructed while one is live; "
                 "UEFI services carry no context, so only one may exist at a time\n");
    std::abort();
  }
  gLivePlatform = this;
  KeepHostHooks();
  Impl &I = *mImpl;
  I.Owner = this;
  I.InternImage("platform");
  const char *Echo = std::getenv("EMU_ECHO_LOG");
  I.EchoLog = Echo != nullptr && Echo[0] != '\0' && Echo[0] != '0';
#define EMU_SERVICE(Name, Natural) I.InternCall(#Name, Natural);
#include "ServiceList.inc"
#undef EMU_SERVICE
  I.BuildTables();
  I.BuildPcdProtocol();
  InstallPcdProtocol();
}

Platform::~Platform() {
  // Device models first, newest first: they may still uninstall their
  // protocols. Then the handle database and events, then the driver modules
  // (nothing points into them any more), and the pool last.
  while (!mOwned.empty()) mOwned.pop_back();
  Impl &I = *mImpl;
  I.CloseAllEvents();
  I.HandleIndex.clear();
  I.HandleStore.clear();
  I.UnloadModules();
  I.ReleaseAllPool();
  gLivePlatform = nullptr;
}

Platform &Platform::Current() {
  if (gLivePlatform == nullptr) {
    std::fprintf(stderr, "emu::Platform::Current(): no platform is live\n");
    std::abort();
  }
  return *gLivePlatform;
}

EFI_SYSTEM_TABLE *Platform::SystemTable() { return &mImpl->SystemTable; }

}  // namespace emu
