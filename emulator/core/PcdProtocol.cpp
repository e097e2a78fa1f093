// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PCD protocol: dynamic platform settings by token number. A token that
// was never set reads as 0, as a PCD with a zero default does, and has size 0.
// A token keeps the size it was set with (SetPcd8 one byte, SetPcd64 eight),
// and GetSize answers it, so a reader can tell a byte from a wider token.
#include "PlatformImpl.h"

namespace emu {

namespace {

// One getter call: counted and nameable for fault injection. A getter has no
// status to return, so an injected failure reads the token as unset (0).
uint64_t ReadToken(const char *Call, UINTN TokenNumber) {
  Platform &P = Platform::Current();
  if (P.ShouldFail(Call, nullptr)) return 0;
  auto &Pcds = P.Internals().Pcds;
  auto It = Pcds.find(TokenNumber);
  return It == Pcds.end() ? 0 : It->second.Value;
}

/** Selects a SKU; the platform has one. */
VOID EFIAPI PcdSetSku(UINTN) { Platform::Current().ShouldFail("Pcd.SetSku", nullptr); }
/** @return The token's value as 8 bits (0 when unset). */
UINT8 EFIAPI PcdGet8(UINTN TokenNumber) { return static_cast<UINT8>(ReadToken("Pcd.Get8", TokenNumber)); }
/** @return The token's value as 16 bits (0 when unset). */
UINT16 EFIAPI PcdGet16(UINTN TokenNumber) { return static_cast<UINT16>(ReadToken("Pcd.Get16", TokenNumber)); }
/** @return The token's value as 32 bits (0 when unset). */
UINT32 EFIAPI PcdGet32(UINTN TokenNumber) { return static_cast<UINT32>(ReadToken("Pcd.Get32", TokenNumber)); }
/** @return The token's value as 64 bits (0 when unset). */
UINT64 EFIAPI PcdGet64(UINTN TokenNumber) { return ReadToken("Pcd.Get64", TokenNumber); }
/** @return NULL: no pointer tokens are defined. */
VOID *EFIAPI PcdGetPtr(UINTN TokenNumber) {
  Platform::Current().ShouldFail("Pcd.GetPtr", nullptr);
  return nullptr;
}
/** @return The token's value as a BOOLEAN. */
BOOLEAN EFIAPI PcdGetBool(UINTN TokenNumber) { return ReadToken("Pcd.GetBool", TokenNumber) != 0 ? TRUE : FALSE; }
/** @return The token's size in bytes; 0 when unset or on an injected failure. */
UINTN EFIAPI PcdGetSize(UINTN TokenNumber) {
  Platform &P = Platform::Current();
  if (P.ShouldFail("Pcd.GetSize", nullptr)) return 0;
  auto &Pcds = P.Internals().Pcds;
  auto It = Pcds.find(TokenNumber);
  return It == Pcds.end() ? 0 : It->second.Size;
}
/** The members past the leading getters. @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI PcdUnsupported() {
  EFI_STATUS Status = EFI_UNSUPPORTED;
  Platform::Current().ShouldFail("Pcd.Unsupported", &Status, EFI_UNSUPPORTED);
  return Status;
}

}  // namespace

void Platform::Impl::BuildPcdProtocol() {
  PcdProtocol.SetSku = PcdSetSku;
  PcdProtocol.Get8 = PcdGet8;
  PcdProtocol.Get16 = PcdGet16;
  PcdProtocol.Get32 = PcdGet32;
  PcdProtocol.Get64 = PcdGet64;
  PcdProtocol.GetPtr = PcdGetPtr;
  PcdProtocol.GetBool = PcdGetBool;
  PcdProtocol.GetSize = PcdGetSize;
  for (auto &Slot : PcdProtocol.Rest) Slot = reinterpret_cast<void *>(&PcdUnsupported);
}

void Platform::SetPcd8(UINTN Token, UINT8 Value) { mImpl->Pcds[Token] = {Value, sizeof Value}; }
void Platform::SetPcd16(UINTN Token, UINT16 Value) { mImpl->Pcds[Token] = {Value, sizeof Value}; }
void Platform::SetPcd32(UINTN Token, UINT32 Value) { mImpl->Pcds[Token] = {Value, sizeof Value}; }
void Platform::SetPcd64(UINTN Token, UINT64 Value) { mImpl->Pcds[Token] = {Value, sizeof Value}; }

void Platform::RemovePcdProtocol() {
  if (mImpl->PcdHandle == nullptr) return;
  mImpl->Uninstall(mImpl->PcdHandle, gPcdProtocolGuid, nullptr, false);
  mImpl->PcdHandle = nullptr;
}

void Platform::InstallPcdProtocol() {
  if (mImpl->PcdHandle != nullptr) return;
  EFI_HANDLE Handle = nullptr;
  if (!EFI_ERROR(mImpl->Install(&Handle, gPcdProtocolGuid, &mImpl->PcdProtocol))) mImpl->PcdHandle = Handle;
}

}  // namespace emu
