// SPDX-License-Identifier: BSD-2-Clause-Patent
// The variable store and the runtime variable services.
#include "PlatformImpl.h"

namespace emu {

namespace {

constexpr UINT32 kAttributeAppendWrite = 0x00000040;
constexpr UINT32 kAttributesAuthenticated = 0x00000010 | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

std::u16string NameOf(const CHAR16 *Name) {
  std::u16string Out;
  while (*Name != 0) Out.push_back(*Name++);
  return Out;
}

/**
  Reads a variable with the size-probe contract.

  @retval EFI_SUCCESS            Data copied, *DataSize its size.
  @retval EFI_BUFFER_TOO_SMALL   *DataSize set to the size needed; nothing copied.
  @retval EFI_NOT_FOUND          No such variable.
  @retval EFI_INVALID_PARAMETER  NULL name, GUID or size, or Data NULL when the
                                 size would otherwise suffice.
  Attributes, when not NULL, receives the attributes on success and on
  EFI_BUFFER_TOO_SMALL.
**/
EFI_STATUS EFIAPI RtGetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                                VOID *Data) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcGetVariable, &Status)) return Status;
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (VariableName[0] == 0) return EFI_NOT_FOUND;
  auto It = I.Variables.find({NameOf(VariableName), KeyOf(*VendorGuid)});
  if (It == I.Variables.end()) return EFI_NOT_FOUND;
  const VariableRecord &Record = It->second;
  if (*DataSize < Record.Data.size()) {
    *DataSize = Record.Data.size();
    if (Attributes != nullptr) *Attributes = Record.Attributes;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  if (!Record.Data.empty()) std::memcpy(Data, Record.Data.data(), Record.Data.size());
  *DataSize = Record.Data.size();
  if (Attributes != nullptr) *Attributes = Record.Attributes;
  return EFI_SUCCESS;
}

/**
  Enumerates variables: an empty name starts, each call returns the next.

  @retval EFI_SUCCESS            Next name and GUID returned.
  @retval EFI_NOT_FOUND          No more variables.
  @retval EFI_BUFFER_TOO_SMALL   *VariableNameSize set to the bytes needed.
  @retval EFI_INVALID_PARAMETER  NULL argument, no terminator within the given
                                 size, or the given name is not a variable.
**/
EFI_STATUS EFIAPI RtGetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcGetNextVariableName, &Status)) return Status;
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Chars = *VariableNameSize / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Chars && VariableName[Length] != 0) ++Length;
  if (Length == Chars) return EFI_INVALID_PARAMETER;
  auto It = I.Variables.begin();
  if (Length != 0) {
    It = I.Variables.find({std::u16string(VariableName, Length), KeyOf(*VendorGuid)});
    if (It == I.Variables.end()) return EFI_INVALID_PARAMETER;
    ++It;
  }
  if (It == I.Variables.end()) return EFI_NOT_FOUND;
  const std::u16string &Next = It->first.first;
  UINTN Needed = (Next.size() + 1) * sizeof(CHAR16);
  if (*VariableNameSize < Needed) {
    *VariableNameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(VariableName, Next.c_str(), Needed);
  std::memcpy(VendorGuid, It->first.second.data(), sizeof(EFI_GUID));
  *VariableNameSize = Needed;
  return EFI_SUCCESS;
}

/**
  Writes, appends to or deletes (size 0 or no access attributes) a variable.
  Authenticated writes are not verified by this platform and are refused.

  @retval EFI_SUCCESS            Done.
  @retval EFI_NOT_FOUND          Deleting a variable that does not exist.
  @retval EFI_INVALID_PARAMETER  NULL or empty name, NULL GUID, Data NULL with a
                                 size, runtime access without boot-service
                                 access, or attributes differing from the
                                 existing variable's.
  @retval EFI_UNSUPPORTED        An authenticated write.
**/
EFI_STATUS EFIAPI RtSetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize,
                                VOID *Data) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcSetVariable, &Status)) return Status;
  if (VariableName == nullptr || VendorGuid == nullptr || VariableName[0] == 0) return EFI_INVALID_PARAMETER;
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & kAttributesAuthenticated) != 0) return EFI_UNSUPPORTED;
  VariableKey Key{NameOf(VariableName), KeyOf(*VendorGuid)};
  auto It = I.Variables.find(Key);
  bool Append = (Attributes & kAttributeAppendWrite) != 0;
  UINT32 Stored = Attributes & ~kAttributeAppendWrite;
  if ((DataSize == 0 && !Append) || (Stored & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0) {
    if (It == I.Variables.end()) return EFI_NOT_FOUND;
    I.Variables.erase(It);
    return EFI_SUCCESS;
  }
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  if (It != I.Variables.end()) {
    if (It->second.Attributes != Stored) return EFI_INVALID_PARAMETER;
    if (Append) {
      It->second.Data.insert(It->second.Data.end(), Bytes, Bytes + DataSize);
    } else {
      It->second.Data.assign(Bytes, Bytes + DataSize);
    }
    return EFI_SUCCESS;
  }
  I.Variables[Key] = {Stored, std::vector<uint8_t>(Bytes, Bytes + DataSize)};
  return EFI_SUCCESS;
}

/** @retval EFI_UNSUPPORTED Always (the store has no fixed capacity). */
EFI_STATUS EFIAPI RtQueryVariableInfo(UINT32, UINT64 *, UINT64 *, UINT64 *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcQueryVariableInfo, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

}  // namespace

void FillVariableServices(EFI_RUNTIME_SERVICES &Rt) {
  Rt.GetVariable = RtGetVariable;
  Rt.GetNextVariableName = RtGetNextVariableName;
  Rt.SetVariable = RtSetVariable;
  Rt.QueryVariableInfo = RtQueryVariableInfo;
}

void Platform::SetVariable(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
                           const std::vector<uint8_t> &Data) {
  mImpl->Variables[{Name, KeyOf(Guid)}] = {Attributes, Data};
}

void Platform::DeleteVariable(const std::u16string &Name, const EFI_GUID &Guid) {
  mImpl->Variables.erase({Name, KeyOf(Guid)});
}

bool Platform::GetVariableData(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> *Data) const {
  auto It = mImpl->Variables.find({Name, KeyOf(Guid)});
  if (It == mImpl->Variables.end()) return false;
  if (Data != nullptr) *Data = It->second.Data;
  return true;
}

}  // namespace emu
