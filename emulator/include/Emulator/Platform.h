// SPDX-License-Identifier: BSD-2-Clause-Patent
// The emulated server platform. A driver's entry point runs on it unchanged:
// it receives an image handle and a System Table whose boot and runtime
// services are this platform's. One Platform is current at a time (UEFI
// services carry no context); constructing one makes it current.
//
// Device models (storage, TPM, BMC, ...) live in their own files and talk to
// the platform only through the public members below: they install protocols,
// and call ShouldFail() at the top of every protocol function so that a test
// can fail any platform call. The members below are the host's side: calling
// them is not a platform call, so they are never counted or failed.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Uefi/UefiSpec.h"

namespace emu {

// The status an armed failure returns when the test names none: the one the
// call itself returns when it cannot do its job (EFI_OUT_OF_RESOURCES for
// AllocatePool, EFI_NOT_FOUND for LocateProtocol, EFI_DEVICE_ERROR for a
// device-model call unless the model says otherwise, ...).
constexpr EFI_STATUS kNaturalFailure = ~EFI_STATUS(0);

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
  // Loads a driver module (a fresh copy of its globals, even when the same
  // file is already loaded), calls its entry point at TPL_APPLICATION with a
  // new image handle carrying the Loaded Image protocol, and returns the
  // entry's status (EFI_LOAD_ERROR when the module or symbol is missing). The module stays
  // loaded, as a boot-service driver does, until the platform is destroyed.
  EFI_STATUS LoadDriver(const std::string &ModulePath, const std::string &EntrySymbol, const std::string &ImageName);
  // Calls a statically linked entry point the same way.
  EFI_STATUS StartDriver(EFI_IMAGE_ENTRY_POINT Entry, const std::string &ImageName);
  // Runs Fn as if image Name were executing (pool owner, log tag).
  void RunAs(const std::string &Name, const std::function<void()> &Fn);
  const std::string &CurrentImage() const;
  // The image handle LoadDriver/StartDriver made for Name; NULL if none.
  EFI_HANDLE ImageHandle(const std::string &Name) const;
  // Why the last LoadDriver returned EFI_LOAD_ERROR (dlopen/dlsym message).
  const std::string &LastLoadError() const;

  // --- handles and protocols -------------------------------------------------
  // Same semantics as the boot service (a NULL *Handle makes a new handle; a
  // watched protocol signals its notify events).
  EFI_STATUS InstallProtocol(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid);
  void *FindProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Guid) const;
  // Every live handle, in creation order.
  std::vector<EFI_HANDLE> AllHandles() const;

  // --- events and TPL ----------------------------------------------------------
  EFI_TPL CurrentTpl() const;
  // TPL misuse seen (RaiseTPL below the current level, RestoreTPL above it,
  // an entry point returning at a raised TPL): each is a test failure.
  const std::vector<std::string> &TplErrors() const;

  // --- pool ------------------------------------------------------------------
  std::vector<Allocation> LiveAllocations() const;
  // Double frees, frees of unknown addresses: each is a test failure.
  const std::vector<std::string> &PoolErrors() const;
  size_t PoolBytesInUse() const;
  size_t PeakPoolBytes() const;
  // Live pool bytes above which AllocatePool answers EFI_OUT_OF_RESOURCES
  // (default 1 GiB), so a huge request from a bad size fails as firmware does.
  void SetPoolLimit(size_t Bytes);

  // --- variables ---------------------------------------------------------------
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
                   const std::vector<uint8_t> &Data);
  void DeleteVariable(const std::u16string &Name, const EFI_GUID &Guid);
  bool GetVariableData(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> *Data) const;

  // --- PCD, ports, RDRAND, stalls, debug log -----------------------------------
  void SetPcd8(UINTN Token, UINT8 Value);
  void SetPcd16(UINTN Token, UINT16 Value);
  void SetPcd32(UINTN Token, UINT32 Value);
  void SetPcd64(UINTN Token, UINT64 Value);
  // The PCD protocol is installed at construction; a test may take it away.
  void RemovePcdProtocol();
  void InstallPcdProtocol();
  const std::vector<std::pair<uint16_t, uint8_t>> &PortWrites() const;
  // A device decoding Count ports from Base: Read answers their reads, Write
  // sees their writes (which PortWrites() records as well). A port that no
  // device decodes reads 0xFF, as an undecoded port does on the LPC bus.
  using PortReadHandler = std::function<uint8_t(uint16_t Port)>;
  using PortWriteHandler = std::function<void(uint16_t Port, uint8_t Value)>;
  void AttachPortDevice(uint16_t Base, uint16_t Count, PortReadHandler Read, PortWriteHandler Write);
  // The upper CMOS bank behind index port 0x72 and data port 0x73 (128
  // bytes; the index's top bit is ignored, as the chipsets do). Battery-
  // backed: a test or the machine's state file sets it before a boot.
  static constexpr size_t kCmosBankSize = 128;
  const std::vector<uint8_t> &CmosBank() const;
  void SetCmosBank(const std::vector<uint8_t> &Bank);
  void SetRdRandSource(std::function<bool(uint32_t *)> Source);
  const std::vector<UINTN> &Stalls() const;
  // ResetSystem calls (the emulated platform returns from them).
  const std::vector<std::pair<EFI_RESET_TYPE, EFI_STATUS>> &ResetRequests() const;
  const std::vector<LogLine> &Log() const;
  std::string LogText() const;  // every line's text, concatenated
  // The prints as a serial console shows them: one entry per line. A print
  // without a line end continues on the next print of the same image, a
  // print with several line ends makes several lines, and a line carries the
  // levels of every print that went into it, so the most severe one decides
  // how it is named and filtered. Line ends and trailing '\r' are dropped.
  std::vector<LogLine> ConsoleLines() const;
  void ClearLog();

  // --- fault injection ------------------------------------------------------
  // Every platform call (boot and runtime services and every device-model
  // protocol function) is counted and named. A test can fail the next N calls
  // of one name, or the k-th call of any name (1-based).
  // Names: boot and runtime services by member name ("AllocatePool",
  // "GetVariable"), device models "<Model>.<Member>" ("Tcg2.SubmitCommand").
  // A failed service returns the status and does nothing else.
  void FailNext(const std::string &Call, unsigned Count, EFI_STATUS Status = kNaturalFailure);
  void FailCallNumber(uint64_t K, EFI_STATUS Status = kNaturalFailure);
  // Disarms every pending failure.
  void ClearFaults();
  uint64_t CallCount() const;
  const std::vector<std::string> &CallTrace() const;
  // The calls that were failed: (call number, name).
  std::vector<std::pair<uint64_t, std::string>> InjectedFailures() const;
  // Device models call this first in every protocol function; true means
  // "fail now with *Status". Natural is what kNaturalFailure stands for.
  bool ShouldFail(const char *Call, EFI_STATUS *Status, EFI_STATUS Natural = EFI_DEVICE_ERROR);

  // --- ownership of device models ------------------------------------------
  template <typename T> T &Own(std::unique_ptr<T> Object) {
    T &Ref = *Object;
    mOwned.push_back(std::shared_ptr<void>(std::move(Object)));
    return Ref;
  }

  // The hooks the base library calls (see Library/HostHooks.h).
  void DebugWrite(UINTN Level, const char *Message, size_t Length);
  void IoWrite8(uint16_t Port, uint8_t Value);
  uint8_t IoRead8(uint16_t Port);
  bool RdRand32(uint32_t *Value);

  struct Impl;
  Impl &Internals() { return *mImpl; }

 private:
  std::unique_ptr<Impl> mImpl;
  std::vector<std::shared_ptr<void>> mOwned;
};

}  // namespace emu
