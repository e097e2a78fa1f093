// The emulated server platform. A driver's entry point runs on it unchanged:
// it receives an image handle and a System Table whose boot and runtime
// services are this platform's. One Platform is current at a time (UEFI
// services carry no context); constructing one makes it current.
//
// Device models (storage, TPM, BMC, ...) live in their own files and talk to
// the platform only through the public members below: they install protocols,
// and call ShouldFail() at the top of every protocol function so that a test
// can fail any platform call.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Uefi/UefiSpec.h"

namespace emu {

struct LogLine {
  UINTN Level;
  std::string Text;   // one DebugPrint call, as formatted
  std::string Image;  // the image that was running
};

struct Allocation {
  const void *Address;
  size_t Size;
  EFI_MEMORY_TYPE Type;
  std::string Owner;  // image that was running when it was allocated
  uint64_t Sequence;
};

class Platform {
 public:
  Platform();
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  static Platform &Current();

  EFI_SYSTEM_TABLE *SystemTable();

  // --- images --------------------------------------------------------------
  // Loads a driver module (a fresh copy of its globals), calls its entry point
  // with a new image handle and returns the entry's status. The module stays
  // loaded, as a boot-service driver does, until the platform is destroyed.
  EFI_STATUS LoadDriver(const std::string &ModulePath, const std::string &EntrySymbol, const std::string &ImageName);
  // Calls a statically linked entry point the same way.
  EFI_STATUS StartDriver(EFI_IMAGE_ENTRY_POINT Entry, const std::string &ImageName);
  // Runs Fn as if image Name were executing (pool owner, log tag).
  void RunAs(const std::string &Name, const std::function<void()> &Fn);
  const std::string &CurrentImage() const;

  // --- handles and protocols -------------------------------------------------
  // Same semantics as the boot service (a NULL *Handle makes a new handle; a
  // watched protocol signals its notify events).
  EFI_STATUS InstallProtocol(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid);
  void *FindProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Guid) const;

  // --- pool ------------------------------------------------------------------
  std::vector<Allocation> LiveAllocations() const;
  // Double frees, frees of unknown addresses: each is a test failure.
  const std::vector<std::string> &PoolErrors() const;

  // --- variables ---------------------------------------------------------------
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
                   const std::vector<uint8_t> &Data);
  void DeleteVariable(const std::u16string &Name, const EFI_GUID &Guid);
  bool GetVariableData(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> *Data) const;

  // --- PCD, ports, RDRAND, stalls, debug log -----------------------------------
  void SetPcd8(UINTN Token, UINT8 Value);
  const std::vector<std::pair<uint16_t, uint8_t>> &PortWrites() const;
  void SetRdRandSource(std::function<bool(uint32_t *)> Source);
  const std::vector<UINTN> &Stalls() const;
  const std::vector<LogLine> &Log() const;
  std::string LogText() const;  // every line's text, concatenated
  void ClearLog();

  // --- fault injection ------------------------------------------------------
  // Every platform call (boot and runtime services and every device-model
  // protocol function) is counted and named. A test can fail the next N calls
  // of one name, or the k-th call of any name (1-based).
  void FailNext(const std::string &Call, unsigned Count, EFI_STATUS Status = EFI_DEVICE_ERROR);
  void FailCallNumber(uint64_t K, EFI_STATUS Status = EFI_DEVICE_ERROR);
  uint64_t CallCount() const;
  const std::vector<std::string> &CallTrace() const;
  // Device models call this first in every protocol function; true means
  // "fail now with *Status".
  bool ShouldFail(const char *Call, EFI_STATUS *Status);

  // --- ownership of device models ------------------------------------------
  template <typename T> T &Own(std::unique_ptr<T> Object) {
    T &Ref = *Object;
    mOwned.push_back(std::shared_ptr<void>(std::move(Object)));
    return Ref;
  }

  // The hooks the base library calls (see Library/HostHooks.h).
  void DebugWrite(UINTN Level, const char *Message, size_t Length);
  void IoWrite8(uint16_t Port, uint8_t Value);
  bool RdRand32(uint32_t *Value);

  struct Impl;
  Impl &Internals() { return *mImpl; }

 private:
  std::unique_ptr<Impl> mImpl;
  std::vector<std::shared_ptr<void>> mOwned;
};

}  // namespace emu
