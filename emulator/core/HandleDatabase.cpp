// SPDX-License-Identifier: BSD-2-Clause-Patent
// The handle database: handles, the protocol interfaces on them, and the
// boot services that install, remove and open them.
#include "PlatformImpl.h"

namespace emu {

namespace {

constexpr UINT32 kOpenByHandleProtocol = 0x01;
constexpr UINT32 kOpenGetProtocol = 0x02;
constexpr UINT32 kOpenTestProtocol = 0x04;
constexpr UINT32 kOpenByChildController = 0x08;
constexpr UINT32 kOpenByDriver = 0x10;
constexpr UINT32 kOpenExclusive = 0x20;

// Raises to TPL_NOTIFY for the duration of a database change, as firmware
// does with its protocol lock: notifications signalled by the change run
// when the caller's TPL is restored.
class DatabaseLock {
 public:
  explicit DatabaseLock(Platform::Impl &I) : mI(I), mOld(I.Tpl) {
    if (mI.Tpl < TPL_NOTIFY) mI.Tpl = TPL_NOTIFY;
  }
  ~DatabaseLock() { mI.DispatchAbove(mOld); }

 private:
  Platform::Impl &mI;
  EFI_TPL mOld;
};

}  // namespace

const EFI_GUID *Platform::Impl::InternGuid(const EFI_GUID &Guid) {
  GuidKey Key = KeyOf(Guid);
  auto It = GuidIndex.find(Key);
  if (It != GuidIndex.end()) return It->second;
  GuidStore.push_back(Guid);
  GuidIndex.emplace(Key, &GuidStore.back());
  return &GuidStore.back();
}

HandleRecord *Platform::Impl::LiveHandle(EFI_HANDLE Handle) const {
  if (Handle == nullptr) return nullptr;
  auto It = HandleIndex.find(Handle);
  return It == HandleIndex.end() ? nullptr : It->second;
}

EFI_HANDLE Platform::Impl::NewHandle() {
  HandleStore.emplace_back();
  HandleRecord &Record = HandleStore.back();
  Record.Id = HandleStore.size();
  HandleIndex.emplace(static_cast<EFI_HANDLE>(&Record), &Record);
  return &Record;
}

void *Platform::Impl::Lookup(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  HandleRecord *Record = LiveHandle(Handle);
  if (Record == nullptr) return nullptr;
  const ProtocolEntry *Entry = Record->Find(Guid);
  return Entry == nullptr ? nullptr : Entry->Interface;
}

EFI_STATUS Platform::Impl::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord *Record = nullptr;
  if (*Handle != nullptr) {
    Record = LiveHandle(*Handle);
    if (Record == nullptr || Record->Find(Guid) != nullptr) return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Target = *Handle;
  {
    DatabaseLock Lock(*this);
    if (Record == nullptr) {
      Target = NewHandle();
      Record = LiveHandle(Target);
    }
    Record->Protocols.push_back({InternGuid(Guid), Interface, NextInstallOrder++});
    NotifyInstall(Guid, Target, Interface);
  }
  *Handle = Target;
  return EFI_SUCCESS;
}

EFI_STATUS Platform::Impl::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, const void *Interface,
                                     bool CheckInterface) {
  HandleRecord *Record = LiveHandle(Handle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  auto &List = Record->Protocols;
  for (auto It = List.begin(); It != List.end(); ++It) {
    if (!SameGuid(*It->Guid, Guid)) continue;
    if (CheckInterface && It->Interface != Interface) return EFI_NOT_FOUND;
    List.erase(It);
    if (List.empty()) {
      // A handle with no protocols left no longer exists.
      Record->Live = false;
      HandleIndex.erase(Handle);
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Platform::Impl::Reinstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *OldInterface,
                                     void *NewInterface) {
  HandleRecord *Record = LiveHandle(Handle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  for (auto &Entry : Record->Protocols) {
    if (!SameGuid(*Entry.Guid, Guid)) continue;
    if (Entry.Interface != OldInterface) return EFI_NOT_FOUND;
    DatabaseLock Lock(*this);
    Entry.Interface = NewInterface;
    NotifyInstall(Guid, Handle, NewInterface);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

std::vector<EFI_HANDLE> Platform::Impl::HandlesWith(const EFI_GUID &Guid) const {
  std::vector<std::pair<uint64_t, EFI_HANDLE>> Found;
  for (const auto &Record : HandleStore) {
    if (!Record.Live) continue;
    if (const ProtocolEntry *Entry = Record.Find(Guid)) {
      Found.emplace_back(Entry->Order, const_cast<HandleRecord *>(&Record));
    }
  }
  std::sort(Found.begin(), Found.end());
  std::vector<EFI_HANDLE> Out;
  Out.reserve(Found.size());
  for (const auto &Item : Found) Out.push_back(Item.second);
  return Out;
}

std::vector<EFI_HANDLE> Platform::Impl::AllHandleList() const {
  std::vector<EFI_HANDLE> Out;
  for (const auto &Record : HandleStore) {
    if (Record.Live) Out.push_back(const_cast<HandleRecord *>(&Record));
  }
  return Out;
}

namespace {

/**
  Installs one protocol interface, on a new handle when *Handle is NULL.

  @retval EFI_SUCCESS            Installed; *Handle holds the handle.
  @retval EFI_INVALID_PARAMETER  Handle or Protocol NULL, a non-native interface,
                                 an unknown handle, or the protocol already on it.
**/
EFI_STATUS EFIAPI BsInstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType,
                                             VOID *Interface) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcInstallProtocolInterface, &Status)) return Status;
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return I.Install(Handle, *Protocol, Interface);
}

/**
  Replaces an installed interface and signals the protocol's notify events.

  @retval EFI_SUCCESS            Replaced.
  @retval EFI_NOT_FOUND          OldInterface is not installed on Handle.
  @retval EFI_INVALID_PARAMETER  Unknown handle or NULL Protocol.
**/
EFI_STATUS EFIAPI BsReinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface,
                                               VOID *NewInterface) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcReinstallProtocolInterface, &Status)) return Status;
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return I.Reinstall(Handle, *Protocol, OldInterface, NewInterface);
}

/**
  Removes one interface; the handle goes away with its last protocol.

  @retval EFI_SUCCESS            Removed.
  @retval EFI_NOT_FOUND          Interface is not installed on Handle for Protocol.
  @retval EFI_INVALID_PARAMETER  Unknown handle or NULL Protocol.
**/
EFI_STATUS EFIAPI BsUninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcUninstallProtocolInterface, &Status)) return Status;
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return I.Uninstall(Handle, *Protocol, Interface, true);
}

/**
  Returns the interface of Protocol on Handle.

  @retval EFI_SUCCESS            *Interface set.
  @retval EFI_UNSUPPORTED        The handle does not carry the protocol.
  @retval EFI_INVALID_PARAMETER  Unknown handle, NULL Protocol or NULL Interface.
**/
EFI_STATUS EFIAPI BsHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcHandleProtocol, &Status)) return Status;
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord *Record = I.LiveHandle(Handle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  const ProtocolEntry *Entry = Record->Find(*Protocol);
  if (Entry == nullptr) {
    *Interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  *Interface = Entry->Interface;
  return EFI_SUCCESS;
}

/**
  Opens a protocol on a handle. Open records are not kept: every mode
  returns the interface as GET_PROTOCOL does, after checking its arguments.

  @retval EFI_SUCCESS            *Interface set (or, for TEST_PROTOCOL, present).
  @retval EFI_UNSUPPORTED        The handle does not carry the protocol.
  @retval EFI_INVALID_PARAMETER  Unknown handle, bad attributes, NULL Interface
                                 outside TEST_PROTOCOL, or an unknown agent or
                                 controller handle where the mode needs one.
**/
EFI_STATUS EFIAPI BsOpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                                 EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcOpenProtocol, &Status)) return Status;
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (Attributes != kOpenTestProtocol && Interface == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord *Record = I.LiveHandle(Handle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  switch (Attributes) {
    case kOpenByHandleProtocol:
    case kOpenGetProtocol:
      break;
    case kOpenTestProtocol:
    case kOpenExclusive:
      if (I.LiveHandle(AgentHandle) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case kOpenByChildController:
    case kOpenByDriver:
    case kOpenByDriver | kOpenExclusive:
      if (I.LiveHandle(AgentHandle) == nullptr || I.LiveHandle(ControllerHandle) == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  const ProtocolEntry *Entry = Record->Find(*Protocol);
  if (Entry == nullptr) {
    if (Interface != nullptr && Attributes != kOpenTestProtocol) *Interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  if (Interface != nullptr && Attributes != kOpenTestProtocol) *Interface = Entry->Interface;
  return EFI_SUCCESS;
}

/**
  Closes an opened protocol; there are no open records to update.

  @retval EFI_SUCCESS            The handle carries the protocol.
  @retval EFI_NOT_FOUND          It does not.
  @retval EFI_INVALID_PARAMETER  Unknown handle or agent, or NULL Protocol.
**/
EFI_STATUS EFIAPI BsCloseProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                  EFI_HANDLE ControllerHandle) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcCloseProtocol, &Status)) return Status;
  HandleRecord *Record = I.LiveHandle(Handle);
  if (Protocol == nullptr || Record == nullptr || I.LiveHandle(AgentHandle) == nullptr) return EFI_INVALID_PARAMETER;
  return Record->Find(*Protocol) != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

/**
  Open records are not kept.

  @retval EFI_UNSUPPORTED  Always.
**/
EFI_STATUS EFIAPI BsOpenProtocolInformation(EFI_HANDLE, EFI_GUID *, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **, UINTN *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcOpenProtocolInformation, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/**
  Lists the protocol GUIDs on a handle in a pool array the caller frees.

  @retval EFI_SUCCESS            *ProtocolBuffer and *ProtocolBufferCount set.
  @retval EFI_INVALID_PARAMETER  Unknown handle or NULL output.
  @retval EFI_OUT_OF_RESOURCES   No pool for the array.
**/
EFI_STATUS EFIAPI BsProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcProtocolsPerHandle, &Status)) return Status;
  HandleRecord *Record = I.LiveHandle(Handle);
  if (Record == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) return EFI_INVALID_PARAMETER;
  void *Buffer = nullptr;
  Status = I.Allocate(EfiBootServicesData, Record->Protocols.size() * sizeof(EFI_GUID *), &Buffer);
  if (EFI_ERROR(Status)) return Status;
  auto **Array = static_cast<EFI_GUID **>(Buffer);
  for (size_t N = 0; N < Record->Protocols.size(); ++N) Array[N] = const_cast<EFI_GUID *>(Record->Protocols[N].Guid);
  *ProtocolBuffer = Array;
  *ProtocolBufferCount = Record->Protocols.size();
  return EFI_SUCCESS;
}

/**
  Installs a NULL-terminated list of (GUID, interface) pairs; all or none.

  @retval EFI_SUCCESS            All installed.
  @retval EFI_ALREADY_STARTED    A device path in the list is already installed on another handle.
  @retval EFI_INVALID_PARAMETER  Handle NULL, or one install failed (the others are undone).
**/
EFI_STATUS EFIAPI BsInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcInstallMultipleProtocolInterfaces, &Status)) return Status;
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<std::pair<EFI_GUID *, void *>> Pairs;
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  for (;;) {
    EFI_GUID *Guid = __builtin_va_arg(Args, EFI_GUID *);
    if (Guid == nullptr) break;
    Pairs.emplace_back(Guid, __builtin_va_arg(Args, void *));
  }
  __builtin_ms_va_end(Args);

  // One device path per device: a second handle with the same path is refused.
  for (const auto &[Guid, Interface] : Pairs) {
    if (!SameGuid(*Guid, gEfiDevicePathProtocolGuid) || Interface == nullptr) continue;
    size_t Size = DevicePathPrefixSize(Interface);
    for (EFI_HANDLE Other : I.HandlesWith(gEfiDevicePathProtocolGuid)) {
      const void *Path = I.Lookup(Other, gEfiDevicePathProtocolGuid);
      if (Path != nullptr && DevicePathPrefixSize(Path) == Size && std::memcmp(Path, Interface, Size) == 0) {
        return EFI_ALREADY_STARTED;
      }
    }
  }
  EFI_HANDLE Original = *Handle;
  EFI_HANDLE Working = Original;
  size_t Done = 0;
  Status = EFI_SUCCESS;
  {
    DatabaseLock Lock(I);
    for (; Done < Pairs.size(); ++Done) {
      Status = I.Install(&Working, *Pairs[Done].first, Pairs[Done].second);
      if (EFI_ERROR(Status)) break;
    }
    if (EFI_ERROR(Status)) {
      while (Done-- > 0) I.Uninstall(Working, *Pairs[Done].first, Pairs[Done].second, true);
    }
  }
  if (EFI_ERROR(Status)) return Status;
  *Handle = Working;
  return EFI_SUCCESS;
}

/**
  Removes a NULL-terminated list of (GUID, interface) pairs; all or none.

  @retval EFI_SUCCESS            All removed.
  @retval EFI_INVALID_PARAMETER  One was not installed (the others are put back).
**/
EFI_STATUS EFIAPI BsUninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcUninstallMultipleProtocolInterfaces, &Status)) return Status;
  std::vector<std::pair<EFI_GUID *, void *>> Pairs;
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  for (;;) {
    EFI_GUID *Guid = __builtin_va_arg(Args, EFI_GUID *);
    if (Guid == nullptr) break;
    Pairs.emplace_back(Guid, __builtin_va_arg(Args, void *));
  }
  __builtin_ms_va_end(Args);
  DatabaseLock Lock(I);
  size_t Done = 0;
  for (; Done < Pairs.size(); ++Done) {
    if (EFI_ERROR(I.Uninstall(Handle, *Pairs[Done].first, Pairs[Done].second, true))) break;
  }
  if (Done == Pairs.size()) return EFI_SUCCESS;
  EFI_HANDLE Working = Handle;
  while (Done-- > 0) {
    // The handle may have gone with its last protocol; put it all back on one handle.
    if (I.LiveHandle(Working) == nullptr) Working = nullptr;
    I.Install(&Working, *Pairs[Done].first, Pairs[Done].second);
  }
  return EFI_INVALID_PARAMETER;
}

}  // namespace

void FillHandleServices(EFI_BOOT_SERVICES &Bs) {
  Bs.InstallProtocolInterface = BsInstallProtocolInterface;
  Bs.ReinstallProtocolInterface = BsReinstallProtocolInterface;
  Bs.UninstallProtocolInterface = BsUninstallProtocolInterface;
  Bs.HandleProtocol = BsHandleProtocol;
  Bs.OpenProtocol = BsOpenProtocol;
  Bs.CloseProtocol = BsCloseProtocol;
  Bs.OpenProtocolInformation = BsOpenProtocolInformation;
  Bs.ProtocolsPerHandle = BsProtocolsPerHandle;
  Bs.InstallMultipleProtocolInterfaces = BsInstallMultipleProtocolInterfaces;
  Bs.UninstallMultipleProtocolInterfaces = BsUninstallMultipleProtocolInterfaces;
}

// --- the host side ----------------------------------------------------------------

EFI_STATUS Platform::InstallProtocol(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  return mImpl->Install(Handle, Guid, Interface);
}

EFI_STATUS Platform::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  return mImpl->Uninstall(Handle, Guid, nullptr, false);
}

void *Platform::FindProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const { return mImpl->Lookup(Handle, Guid); }

std::vector<EFI_HANDLE> Platform::HandlesWith(const EFI_GUID &Guid) const { return mImpl->HandlesWith(Guid); }

std::vector<EFI_HANDLE> Platform::AllHandles() const { return mImpl->AllHandleList(); }

}  // namespace emu
