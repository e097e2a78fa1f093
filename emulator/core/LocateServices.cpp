// SPDX-License-Identifier: BSD-2-Clause-Patent
// Searches of the handle database: LocateHandle, LocateHandleBuffer,
// LocateProtocol and LocateDevicePath.
#include "PlatformImpl.h"

namespace emu {

size_t DevicePathPrefixSize(const void *Path, size_t MaxBytes) {
  const auto *Bytes = static_cast<const uint8_t *>(Path);
  size_t Offset = 0;
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= MaxBytes) {
    const uint8_t *Node = Bytes + Offset;
    size_t Length = size_t(Node[2]) | (size_t(Node[3]) << 8);
    if (Node[0] == END_DEVICE_PATH_TYPE || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Offset + Length > MaxBytes) {
      break;
    }
    Offset += Length;
  }
  return Offset;
}

namespace {

NotifyRegistration *FindRegistration(Platform::Impl &I, void *Key) {
  auto It = I.RegistrationIndex.find(Key);
  return It == I.RegistrationIndex.end() || !It->second->Live ? nullptr : It->second;
}

// Drops queued installs whose handle is gone or no longer carries the protocol.
void SkipStale(Platform::Impl &I, NotifyRegistration &Reg) {
  while (!Reg.NewInstalls.empty()) {
    HandleRecord *Record = I.LiveHandle(Reg.NewInstalls.front().first);
    if (Record != nullptr && Record->Find(*Reg.Guid) != nullptr) return;
    Reg.NewInstalls.pop_front();
  }
}

// The handles a search selects; EFI_INVALID_PARAMETER for a bad search.
EFI_STATUS Select(Platform::Impl &I, EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, void *SearchKey,
                  std::vector<EFI_HANDLE> *Out, NotifyRegistration **Reg) {
  *Reg = nullptr;
  switch (SearchType) {
    case AllHandles:
      *Out = I.AllHandleList();
      return EFI_SUCCESS;
    case ByProtocol:
      if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
      *Out = I.HandlesWith(*Protocol);
      return EFI_SUCCESS;
    case ByRegisterNotify: {
      NotifyRegistration *Found = FindRegistration(I, SearchKey);
      if (Found == nullptr) return EFI_INVALID_PARAMETER;
      SkipStale(I, *Found);
      Out->clear();
      // One new handle per call, as firmware hands them out.
      if (!Found->NewInstalls.empty()) Out->push_back(Found->NewInstalls.front().first);
      *Reg = Found;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

/**
  Copies the handles a search selects into the caller's buffer.

  @retval EFI_SUCCESS            Buffer filled, *BufferSize the bytes used.
  @retval EFI_NOT_FOUND          No handle matches (*BufferSize 0).
  @retval EFI_BUFFER_TOO_SMALL   *BufferSize set to the size needed.
  @retval EFI_INVALID_PARAMETER  Bad search type or key, NULL Protocol for
                                 ByProtocol, NULL BufferSize, or NULL Buffer
                                 where the result would fit.
**/
EFI_STATUS EFIAPI BsLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                 UINTN *BufferSize, EFI_HANDLE *Buffer) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcLocateHandle, &Status)) return Status;
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> Found;
  NotifyRegistration *Reg = nullptr;
  Status = Select(I, SearchType, Protocol, SearchKey, &Found, &Reg);
  if (EFI_ERROR(Status)) return Status;
  if (Found.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  if (Reg != nullptr) Reg->NewInstalls.pop_front();
  return EFI_SUCCESS;
}

/**
  Returns the handles a search selects in a new pool buffer that the caller
  frees with FreePool.

  @retval EFI_SUCCESS            *NoHandles and *Buffer set.
  @retval EFI_NOT_FOUND          No handle matches (*NoHandles 0, *Buffer NULL).
  @retval EFI_OUT_OF_RESOURCES   No pool for the buffer.
  @retval EFI_INVALID_PARAMETER  NULL output, bad search type or key, NULL
                                 Protocol for ByProtocol.
**/
EFI_STATUS EFIAPI BsLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                       UINTN *NoHandles, EFI_HANDLE **Buffer) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcLocateHandleBuffer, &Status)) return Status;
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> Found;
  NotifyRegistration *Reg = nullptr;
  Status = Select(I, SearchType, Protocol, SearchKey, &Found, &Reg);
  if (EFI_ERROR(Status)) return Status;
  *NoHandles = 0;
  *Buffer = nullptr;
  if (Found.empty()) return EFI_NOT_FOUND;
  void *Block = nullptr;
  Status = I.Allocate(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Block);
  if (EFI_ERROR(Status)) return Status;
  std::memcpy(Block, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Buffer = static_cast<EFI_HANDLE *>(Block);
  *NoHandles = Found.size();
  if (Reg != nullptr) Reg->NewInstalls.pop_front();
  return EFI_SUCCESS;
}

/**
  Returns the first interface of Protocol in install order, or with a
  registration key the next one installed since the key's last use.

  @retval EFI_SUCCESS            *Interface set.
  @retval EFI_NOT_FOUND          None (*Interface NULL).
  @retval EFI_INVALID_PARAMETER  NULL Protocol or Interface, or an unknown registration.
**/
EFI_STATUS EFIAPI BsLocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcLocateProtocol, &Status)) return Status;
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (Registration != nullptr) {
    NotifyRegistration *Reg = FindRegistration(I, Registration);
    if (Reg == nullptr || !SameGuid(*Reg->Guid, *Protocol)) return EFI_INVALID_PARAMETER;
    SkipStale(I, *Reg);
    if (Reg->NewInstalls.empty()) return EFI_NOT_FOUND;
    *Interface = I.Lookup(Reg->NewInstalls.front().first, *Protocol);
    Reg->NewInstalls.pop_front();
    return EFI_SUCCESS;
  }
  const ProtocolEntry *First = nullptr;
  for (const auto &Record : I.HandleStore) {
    if (!Record.Live) continue;
    const ProtocolEntry *Entry = Record.Find(*Protocol);
    if (Entry != nullptr && (First == nullptr || Entry->Order < First->Order)) First = Entry;
  }
  if (First == nullptr) return EFI_NOT_FOUND;
  *Interface = First->Interface;
  return EFI_SUCCESS;
}

/**
  Finds the handle carrying Protocol whose device path is the longest
  whole-node prefix of *DevicePath, and advances *DevicePath past it.

  @retval EFI_SUCCESS            *Device set, *DevicePath at the first unmatched node.
  @retval EFI_NOT_FOUND          No handle with the protocol has a matching path.
  @retval EFI_INVALID_PARAMETER  A NULL argument.
**/
EFI_STATUS EFIAPI BsLocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcLocateDevicePath, &Status)) return Status;
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Source = reinterpret_cast<const uint8_t *>(*DevicePath);
  size_t SourceSize = DevicePathPrefixSize(Source);
  EFI_HANDLE Best = nullptr;
  size_t BestSize = 0;
  for (EFI_HANDLE Candidate : I.HandlesWith(*Protocol)) {
    const void *Path = I.Lookup(Candidate, gEfiDevicePathProtocolGuid);
    if (Path == nullptr) continue;
    size_t Size = DevicePathPrefixSize(Path);
    if (Size > SourceSize || std::memcmp(Path, Source, Size) != 0) continue;
    // The first handle with the longest match wins; an equal one later does not.
    if (Best == nullptr || Size > BestSize) {
      Best = Candidate;
      BestSize = Size;
    }
  }
  if (Best == nullptr) return EFI_NOT_FOUND;
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Source) + BestSize);
  return EFI_SUCCESS;
}

}  // namespace

void FillLocateServices(EFI_BOOT_SERVICES &Bs) {
  Bs.LocateHandle = BsLocateHandle;
  Bs.LocateHandleBuffer = BsLocateHandleBuffer;
  Bs.LocateProtocol = BsLocateProtocol;
  Bs.LocateDevicePath = BsLocateDevicePath;
}

}  // namespace emu
