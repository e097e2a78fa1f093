// SPDX-License-Identifier: BSD-2-Clause-Patent
// The small boot and runtime services: stall, memory copy and fill, CRC,
// counters, configuration tables, controller connection, time and reset.
#include "PlatformImpl.h"

namespace emu {

namespace {

/**
  Records a stall instead of sleeping.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS EFIAPI BsStall(UINTN Microseconds) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcStall, &Status)) return Status;
  I.Stalls.push_back(Microseconds);
  return EFI_SUCCESS;
}

/** Copies Length bytes; the areas may overlap. Cannot fail (counted only). */
VOID EFIAPI BsCopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Ignored;
  I.Enter(kSvcCopyMem, &Ignored);
  if (Length != 0) std::memmove(Destination, Source, Length);
}

/** Fills Size bytes with Value. Cannot fail (counted only). */
VOID EFIAPI BsSetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Ignored;
  I.Enter(kSvcSetMem, &Ignored);
  if (Size != 0) std::memset(Buffer, Value, Size);
}

/**
  CRC-32 of a buffer.

  @retval EFI_SUCCESS            *Crc32 set.
  @retval EFI_INVALID_PARAMETER  NULL Data or Crc32, or DataSize 0.
**/
EFI_STATUS EFIAPI BsCalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcCalculateCrc32, &Status)) return Status;
  if (Data == nullptr || Crc32 == nullptr || DataSize == 0) return EFI_INVALID_PARAMETER;
  *Crc32 = TableCrc32(Data, DataSize);
  return EFI_SUCCESS;
}

/**
  @retval EFI_SUCCESS            *Count is the next value.
  @retval EFI_INVALID_PARAMETER  NULL Count.
**/
EFI_STATUS EFIAPI BsGetNextMonotonicCount(UINT64 *Count) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcGetNextMonotonicCount, &Status)) return Status;
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  *Count = I.MonotonicCount++;
  return EFI_SUCCESS;
}

/** There is no watchdog to arm. @retval EFI_SUCCESS Always. */
EFI_STATUS EFIAPI BsSetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16 *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcSetWatchdogTimer, &Status)) return Status;
  return EFI_SUCCESS;
}

/**
  Adds, replaces or (Table NULL) removes a System Table configuration entry.

  @retval EFI_SUCCESS            Done.
  @retval EFI_NOT_FOUND          Removing an entry that does not exist.
  @retval EFI_INVALID_PARAMETER  NULL Guid.
**/
EFI_STATUS EFIAPI BsInstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcInstallConfigurationTable, &Status)) return Status;
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  auto &Tables = I.ConfigurationTables;
  auto It = std::find_if(Tables.begin(), Tables.end(),
                         [Guid](const EFI_CONFIGURATION_TABLE &Entry) { return SameGuid(Entry.VendorGuid, *Guid); });
  if (Table == nullptr) {
    if (It == Tables.end()) return EFI_NOT_FOUND;
    Tables.erase(It);
  } else if (It != Tables.end()) {
    It->VendorTable = Table;
  } else {
    Tables.push_back({*Guid, Table});
  }
  I.SystemTable.NumberOfTableEntries = Tables.size();
  I.SystemTable.ConfigurationTable = Tables.empty() ? nullptr : Tables.data();
  I.SealTables();
  return EFI_SUCCESS;
}

/**
  Every emulated device is connected when it is created, so there is
  nothing left to connect.

  @retval EFI_SUCCESS            ControllerHandle is a live handle.
  @retval EFI_INVALID_PARAMETER  It is not.
**/
EFI_STATUS EFIAPI BsConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcConnectController, &Status)) return Status;
  return I.LiveHandle(ControllerHandle) != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

/** @retval EFI_UNSUPPORTED Always (devices stay connected). */
EFI_STATUS EFIAPI BsDisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcDisconnectController, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

// --- runtime services ------------------------------------------------------------

/** @retval EFI_UNSUPPORTED Always (no real-time clock is modelled). */
EFI_STATUS EFIAPI RtGetTime(EFI_TIME *, VOID *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcGetTime, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI RtSetTime(EFI_TIME *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcSetTime, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI RtGetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcGetWakeupTime, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI RtSetWakeupTime(BOOLEAN, EFI_TIME *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcSetWakeupTime, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always (boot services never end). */
EFI_STATUS EFIAPI RtSetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcSetVirtualAddressMap, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI RtConvertPointer(UINTN, VOID **) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcConvertPointer, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/**
  @retval EFI_SUCCESS            *HighCount set.
  @retval EFI_INVALID_PARAMETER  NULL HighCount.
**/
EFI_STATUS EFIAPI RtGetNextHighMonotonicCount(UINT32 *HighCount) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcGetNextHighMonotonicCount, &Status)) return Status;
  if (HighCount == nullptr) return EFI_INVALID_PARAMETER;
  I.MonotonicCount = ((I.MonotonicCount >> 32) + 1) << 32;
  *HighCount = static_cast<UINT32>(I.MonotonicCount >> 32);
  return EFI_SUCCESS;
}

/** Records the reset request and returns: a test inspects ResetRequests(). */
VOID EFIAPI RtResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN, VOID *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Ignored;
  I.Enter(kSvcResetSystem, &Ignored);
  I.Resets.emplace_back(ResetType, ResetStatus);
}

/** @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI RtUpdateCapsule(VOID **, UINTN, EFI_PHYSICAL_ADDRESS) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcUpdateCapsule, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI RtQueryCapsuleCapabilities(VOID **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcQueryCapsuleCapabilities, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

}  // namespace

void FillMiscServices(EFI_BOOT_SERVICES &Bs, EFI_RUNTIME_SERVICES &Rt) {
  Bs.Stall = BsStall;
  Bs.CopyMem = BsCopyMem;
  Bs.SetMem = BsSetMem;
  Bs.CalculateCrc32 = BsCalculateCrc32;
  Bs.GetNextMonotonicCount = BsGetNextMonotonicCount;
  Bs.SetWatchdogTimer = BsSetWatchdogTimer;
  Bs.InstallConfigurationTable = BsInstallConfigurationTable;
  Bs.ConnectController = BsConnectController;
  Bs.DisconnectController = BsDisconnectController;
  Rt.GetTime = RtGetTime;
  Rt.SetTime = RtSetTime;
  Rt.GetWakeupTime = RtGetWakeupTime;
  Rt.SetWakeupTime = RtSetWakeupTime;
  Rt.SetVirtualAddressMap = RtSetVirtualAddressMap;
  Rt.ConvertPointer = RtConvertPointer;
  Rt.GetNextHighMonotonicCount = RtGetNextHighMonotonicCount;
  Rt.ResetSystem = RtResetSystem;
  Rt.UpdateCapsule = RtUpdateCapsule;
  Rt.QueryCapsuleCapabilities = RtQueryCapsuleCapabilities;
}

const std::vector<UINTN> &Platform::Stalls() const { return mImpl->Stalls; }
const std::vector<std::pair<EFI_RESET_TYPE, EFI_STATUS>> &Platform::ResetRequests() const { return mImpl->Resets; }

}  // namespace emu
