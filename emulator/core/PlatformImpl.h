// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's internal state, shared by the files of emulator/core. Each
// service file fills its members of the boot- or runtime-services table and
// keeps its functions static; they reach this state through Impl::Get().
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Emulator/Platform.h"
#include "Protocol/DevicePath.h"
#include "Protocol/Pcd.h"
#include "Uefi/UefiSpec.h"

namespace emu {

using GuidKey = std::array<uint8_t, 16>;
inline GuidKey KeyOf(const EFI_GUID &Guid) {
  GuidKey Key;
  std::memcpy(Key.data(), &Guid, sizeof Key);
  return Key;
}
inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// Names of the platform calls with fixed ids; device-model names are interned
// after these on first use.
enum ServiceId : uint32_t {
#define EMU_SERVICE(Name, Natural) kSvc##Name,
#include "ServiceList.inc"
#undef EMU_SERVICE
  kServiceCount
};

struct ProtocolEntry {
  const EFI_GUID *Guid;  // interned, stable for the platform's life
  void *Interface;
  uint64_t Order;        // install order over the whole database
};

struct HandleRecord {
  uint64_t Id;
  bool Live = true;
  std::vector<ProtocolEntry> Protocols;
  const ProtocolEntry *Find(const EFI_GUID &Guid) const {
    for (const auto &Entry : Protocols) {
      if (SameGuid(*Entry.Guid, Guid)) return &Entry;
    }
    return nullptr;
  }
};

struct EventRecord {
  UINT32 Type;
  EFI_TPL Tpl;
  EFI_EVENT_NOTIFY Notify;
  void *Context;
  uint32_t Owner;       // image id that created it
  EFI_HANDLE OwnerHandle;
  bool Live = true;
  bool Pending = false;   // queued for its notify function
  bool Signalled = false; // for events without a signal notify (CheckEvent)
  bool InGroup = false;
  GuidKey Group{};
};

struct NotifyRegistration {
  const EFI_GUID *Guid;
  EventRecord *Event;
  bool Live = true;
  std::deque<std::pair<EFI_HANDLE, void *>> NewInstalls;  // for LocateProtocol/LocateHandle with this key
};

struct PoolBlock {
  size_t Size;
  EFI_MEMORY_TYPE Type;
  uint32_t Owner;
  uint64_t Sequence;
};

struct VariableRecord {
  uint32_t Attributes;
  std::vector<uint8_t> Data;
};
using VariableKey = std::pair<std::u16string, GuidKey>;

// The Loaded Image protocol every image handle carries.
struct LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
};
CHECK_SIZE(LOADED_IMAGE_PROTOCOL, 96);
inline EFI_GUID gEmuLoadedImageProtocolGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct ImageRecord {
  std::string Name;
  LOADED_IMAGE_PROTOCOL LoadedImage{};
  EFI_HANDLE Handle = nullptr;
  void *Module = nullptr;  // dlopen handle, or null for statically linked entries
  std::string Path;
};

struct Platform::Impl {
  // The live platform's state; aborts when none lives (a service called
  // after its platform was destroyed).
  static Impl &Get();

  Platform *Owner = nullptr;

  // --- tables --------------------------------------------------------------
  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  void BuildTables();
  void SealTables();  // recomputes the header CRCs after a table changed
  std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTables;

  // --- images ----------------------------------------------------------------
  std::vector<std::string> ImageNames;          // interned image names (owners, log tags)
  std::unordered_map<std::string, uint32_t> ImageIds;
  uint32_t InternImage(const std::string &Name);
  std::deque<ImageRecord> Images;               // stable: handles point at LoadedImage
  std::string LastLoadError;
  uint32_t CurrentImage = 0;                    // id into ImageNames; 0 is "platform"
  EFI_HANDLE CurrentImageHandle = nullptr;
  EFI_STATUS CallEntry(EFI_IMAGE_ENTRY_POINT Entry, const std::string &Name, void *Module, const std::string &Path);
  void UnloadModules();

  // --- handles -----------------------------------------------------------------
  std::deque<HandleRecord> HandleStore;         // never shrinks: stale handles stay invalid
  std::unordered_map<EFI_HANDLE, HandleRecord *> HandleIndex;
  std::deque<EFI_GUID> GuidStore;
  std::map<GuidKey, const EFI_GUID *> GuidIndex;
  uint64_t NextInstallOrder = 1;
  const EFI_GUID *InternGuid(const EFI_GUID &Guid);
  HandleRecord *LiveHandle(EFI_HANDLE Handle) const;
  EFI_HANDLE NewHandle();
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, const void *Interface, bool CheckInterface);
  EFI_STATUS Reinstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *OldInterface, void *NewInterface);
  // Handles carrying Guid, in the order the protocol was installed on them.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Guid) const;
  std::vector<EFI_HANDLE> AllHandleList() const;
  void *Lookup(EFI_HANDLE Handle, const EFI_GUID &Guid) const;

  // --- events and TPL ------------------------------------------------------------
  std::deque<EventRecord> EventStore;
  std::unordered_map<EFI_EVENT, EventRecord *> EventIndex;
  std::deque<NotifyRegistration> Registrations;
  std::unordered_map<void *, NotifyRegistration *> RegistrationIndex;
  std::array<std::deque<EventRecord *>, TPL_HIGH_LEVEL + 1> PendingQueues;
  uint32_t PendingMask = 0;
  EFI_TPL Tpl = TPL_APPLICATION;
  std::vector<std::string> TplErrors;
  EventRecord *LiveEvent(EFI_EVENT Event) const;
  void Signal(EventRecord *Event);
  // Runs every pending notification above NewTpl, highest first, then sets
  // the TPL to NewTpl.
  void DispatchAbove(EFI_TPL NewTpl);
  void NotifyInstall(const EFI_GUID &Guid, EFI_HANDLE Handle, void *Interface);
  void CloseAllEvents();

  // --- pool ------------------------------------------------------------------------
  std::unordered_map<void *, PoolBlock> Blocks;
  std::unordered_map<void *, PoolBlock> Freed;  // freed and not yet handed out again
  uint64_t NextPoolSequence = 1;
  size_t PoolBytes = 0;
  size_t PeakPoolBytes = 0;
  size_t PoolLimit = size_t(1) << 30;
  std::vector<std::string> PoolErrors;
  EFI_STATUS Allocate(EFI_MEMORY_TYPE Type, size_t Size, void **Buffer);
  EFI_STATUS Free(void *Buffer);
  void ReleaseAllPool();

  // --- variables -------------------------------------------------------------------
  std::map<VariableKey, VariableRecord> Variables;

  // --- PCD ---------------------------------------------------------------------------
  // Each token set, with its value and its size in bytes (1, 2, 4 or 8).
  struct PcdToken {
    uint64_t Value;
    UINTN Size;
  };
  std::unordered_map<UINTN, PcdToken> Pcds;
  PCD_PROTOCOL PcdProtocol{};
  EFI_HANDLE PcdHandle = nullptr;
  void BuildPcdProtocol();

  // --- ports, RDRAND, stalls, log ------------------------------------------------------
  std::vector<std::pair<uint16_t, uint8_t>> PortWrites;
  struct PortDevice {
    uint16_t Base;
    uint16_t Count;
    Platform::PortReadHandler Read;
    Platform::PortWriteHandler Write;
  };
  std::vector<PortDevice> PortDevices;
  const PortDevice *DeviceAt(uint16_t Port) const;
  std::vector<uint8_t> CmosBank = std::vector<uint8_t>(128, 0);
  uint8_t CmosIndex = 0;
  std::function<bool(uint32_t *)> RdRandSource;
  uint64_t RdRandState = 0x853C49E6748FEA9BULL;
  std::vector<UINTN> Stalls;
  std::vector<LogLine> Log;
  std::vector<std::pair<EFI_RESET_TYPE, EFI_STATUS>> Resets;
  bool EchoLog = false;
  uint64_t MonotonicCount = 0;

  // --- fault injection ----------------------------------------------------------------
  std::deque<std::string> CallNameStore;
  std::unordered_map<std::string_view, uint32_t> CallIds;
  std::vector<EFI_STATUS> NaturalFailure;  // per call id
  struct Armed {
    unsigned Remaining = 0;
    EFI_STATUS Status = 0;
  };
  std::vector<Armed> FailNextByCall;        // per call id
  std::map<uint64_t, EFI_STATUS> FailAtNumber;
  uint64_t CallCount = 0;
  std::vector<uint32_t> Trace;
  mutable std::vector<std::string> TraceText;  // Trace as names, grown on demand
  std::vector<std::pair<uint64_t, uint32_t>> Injected;
  uint32_t InternCall(std::string_view Name, EFI_STATUS Natural);
  // Counts and names one call; true when an armed failure hits it, with the
  // status to return in *Status.
  bool Enter(uint32_t Call, EFI_STATUS *Status);
};

// Service-table fillers, one per service file.
void FillHandleServices(EFI_BOOT_SERVICES &Bs);
void FillLocateServices(EFI_BOOT_SERVICES &Bs);
void FillEventServices(EFI_BOOT_SERVICES &Bs);
void FillPoolServices(EFI_BOOT_SERVICES &Bs);
void FillMiscServices(EFI_BOOT_SERVICES &Bs, EFI_RUNTIME_SERVICES &Rt);
void FillVariableServices(EFI_RUNTIME_SERVICES &Rt);
void FillImageServices(EFI_BOOT_SERVICES &Bs);
// Forces the object holding the exported host hooks into every program that
// links the emulator (a static library member is linked only when referenced).
void KeepHostHooks();

// CRC-32 of the table headers and of CalculateCrc32.
UINT32 TableCrc32(const void *Data, size_t Size);

// Walks a device path up to its first end node. Returns the byte size before
// that node. A node shorter than its own header ends the walk, so a malformed
// path is never read past what it says. MaxBytes bounds the walk.
size_t DevicePathPrefixSize(const void *Path, size_t MaxBytes = 0x10000);

}  // namespace emu
