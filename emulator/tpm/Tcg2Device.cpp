// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TCG2 protocol over the libtpms engine: installation, the EFIAPI entry
// points, SubmitCommand and GetCapability. Measurement (HashLogExtendEvent,
// GetEventLog) is in Tcg2Measure.cpp.
#include "Emulator/Tcg2Device.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>

#include "Emulator/Platform.h"
#include "Emulator/TpmEngine.h"
#include "IndustryStandard/Tpm20.h"

namespace emu {

namespace {

constexpr uint32_t kPtManufacturer = 0x105;
constexpr uint32_t kPtMaxCommandSize = 0x11E;
constexpr uint32_t kPtMaxResponseSize = 0x11F;

// The caller's Size byte decides how much of the record is filled: every
// field that ends within it. A record smaller than ours is answered with
// EFI_BUFFER_TOO_SMALL and Size set to the size we need.
struct CapabilityField {
  size_t Offset;
  size_t Length;
};
constexpr CapabilityField kCapabilityFields[] = {
    {offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, StructureVersion), sizeof(EFI_TCG2_VERSION)},
    {offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ProtocolVersion), sizeof(EFI_TCG2_VERSION)},
    {offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, HashAlgorithmBitmap), sizeof(UINT32)},
    {offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, SupportedEventLogs), sizeof(UINT32)},
    {offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, TPMPresentFlag), sizeof(BOOLEAN)},
    {offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, MaxCommandSize), sizeof(UINT16)},
    {offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, MaxResponseSize), sizeof(UINT16)},
    {offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ManufacturerID), sizeof(UINT32)},
    {offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, NumberOfPCRBanks), sizeof(UINT32)},
    {offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ActivePcrBanks), sizeof(UINT32)},
};

uint16_t ClampToU16(uint32_t Value) { return Value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(Value); }

}  // namespace

struct Tcg2Device::Instance {
  EFI_TCG2_PROTOCOL Protocol;  // first: the address drivers receive
  Tcg2Device *Device;
};

namespace {

// The live devices by protocol address. A This that is not among them (NULL,
// stale, or a caller's own copy) is refused without reading through it.
std::map<const EFI_TCG2_PROTOCOL *, Tcg2Device *> &LiveDevices() {
  static std::map<const EFI_TCG2_PROTOCOL *, Tcg2Device *> Devices;
  return Devices;
}

Tcg2Device *DeviceOf(EFI_TCG2_PROTOCOL *This) {
  auto It = LiveDevices().find(This);
  return It != LiveDevices().end() ? It->second : nullptr;
}

// Fault switch first, then the member; a protocol pointer that is not ours is
// an invalid parameter.
template <typename Fn>
EFI_STATUS Dispatch(EFI_TCG2_PROTOCOL *This, const char *Call, Fn &&Member) {
  Tcg2Device *Device = DeviceOf(This);
  EFI_STATUS Status = EFI_SUCCESS;
  Platform &Board = Device != nullptr ? Device->Board() : Platform::Current();
  if (Board.ShouldFail(Call, &Status)) return Status;
  if (Device == nullptr) return EFI_INVALID_PARAMETER;
  return Member(*Device);
}

EFI_STATUS EFIAPI GetCapabilityThunk(EFI_TCG2_PROTOCOL *This, EFI_TCG2_BOOT_SERVICE_CAPABILITY *Capability) {
  return Dispatch(This, "Tcg2.GetCapability", [&](Tcg2Device &D) { return D.GetCapability(Capability); });
}

EFI_STATUS EFIAPI GetEventLogThunk(EFI_TCG2_PROTOCOL *This, EFI_TCG2_EVENT_LOG_FORMAT Format,
                                   EFI_PHYSICAL_ADDRESS *Location, EFI_PHYSICAL_ADDRESS *LastEntry,
                                   BOOLEAN *Truncated) {
  return Dispatch(This, "Tcg2.GetEventLog",
                  [&](Tcg2Device &D) { return D.GetEventLog(Format, Location, LastEntry, Truncated); });
}

EFI_STATUS EFIAPI HashLogExtendEventThunk(EFI_TCG2_PROTOCOL *This, UINT64 Flags, EFI_PHYSICAL_ADDRESS DataToHash,
                                          UINT64 DataToHashLen, EFI_TCG2_EVENT *Event) {
  return Dispatch(This, "Tcg2.HashLogExtendEvent",
                  [&](Tcg2Device &D) { return D.HashLogExtendEvent(Flags, DataToHash, DataToHashLen, Event); });
}

EFI_STATUS EFIAPI SubmitCommandThunk(EFI_TCG2_PROTOCOL *This, UINT32 InputSize, UINT8 *Input, UINT32 OutputSize,
                                     UINT8 *Output) {
  return Dispatch(This, "Tcg2.SubmitCommand",
                  [&](Tcg2Device &D) { return D.SubmitCommand(InputSize, Input, OutputSize, Output); });
}

EFI_STATUS EFIAPI GetActivePcrBanksThunk(EFI_TCG2_PROTOCOL *This, UINT32 *) {
  return Dispatch(This, "Tcg2.GetActivePcrBanks", [](Tcg2Device &) { return EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI SetActivePcrBanksThunk(EFI_TCG2_PROTOCOL *This, UINT32) {
  return Dispatch(This, "Tcg2.SetActivePcrBanks", [](Tcg2Device &) { return EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI GetResultOfSetActivePcrBanksThunk(EFI_TCG2_PROTOCOL *This, UINT32 *, UINT32 *) {
  return Dispatch(This, "Tcg2.GetResultOfSetActivePcrBanks", [](Tcg2Device &) { return EFI_UNSUPPORTED; });
}

// Powers the TPM on for this boot before anything reads it.
std::vector<tpm::PcrBank> ResetAndQueryBanks(TpmEngine &Tpm) {
  Tpm.PowerOn();
  return tpm::QueryPcrBanks(Tpm);
}

}  // namespace

Tcg2Device &Tcg2Device::Install(Platform &Board, TpmEngine &Tpm, const Tcg2Options &Options) {
  return Board.Own(std::make_unique<Tcg2Device>(Board, Tpm, Options));
}

Tcg2Device::Tcg2Device(Platform &Board, TpmEngine &Tpm, const Tcg2Options &Options)
    : mBoard(Board),
      mTpm(Tpm),
      mBanks(ResetAndQueryBanks(Tpm)),
      mLog(Options.EventLogCapacity, LogAlgorithms()),
      mInstance(new Instance{{&GetCapabilityThunk, &GetEventLogThunk, &HashLogExtendEventThunk,
                              &SubmitCommandThunk, &GetActivePcrBanksThunk, &SetActivePcrBanksThunk,
                              &GetResultOfSetActivePcrBanksThunk},
                             this}) {
  mManufacturer = tpm::QueryTpmProperty(mTpm, kPtManufacturer);
  mMaxCommandSize = ClampToU16(tpm::QueryTpmProperty(mTpm, kPtMaxCommandSize));
  mMaxResponseSize = ClampToU16(tpm::QueryTpmProperty(mTpm, kPtMaxResponseSize));
  LiveDevices()[&mInstance->Protocol] = this;
  if (Options.Present) SetPresent(true);
}

// The platform tears its device models down before its handle database, so
// the protocol can still be uninstalled here.
Tcg2Device::~Tcg2Device() {
  SetPresent(false);
  LiveDevices().erase(&mInstance->Protocol);
}

EFI_TCG2_PROTOCOL *Tcg2Device::Protocol() { return &mInstance->Protocol; }

void Tcg2Device::SetPresent(bool Present) {
  if (Present == mPresent) return;
  if (Present) {
    // A fresh handle: uninstalling the last protocol of a handle removes it.
    mHandle = nullptr;
    mBoard.InstallProtocol(&mHandle, gEfiTrEEProtocolGuid, &mInstance->Protocol);
  } else {
    mBoard.UninstallProtocol(mHandle, gEfiTrEEProtocolGuid);
  }
  mPresent = Present;
}

uint32_t Tcg2Device::ActivePcrBanks() const {
  uint32_t Bits = 0;
  for (const tpm::PcrBank &B : mBanks) {
    if (B.Active) Bits |= B.Algorithm->BootHashBit;
  }
  return Bits;
}

std::vector<std::pair<uint16_t, uint16_t>> Tcg2Device::LogAlgorithms() const {
  std::vector<std::pair<uint16_t, uint16_t>> Algorithms;
  for (const tpm::PcrBank &B : mBanks) {
    if (B.Active) Algorithms.emplace_back(B.Algorithm->AlgId, B.Algorithm->DigestSize);
  }
  return Algorithms;
}

/**
  Reports the TCG2 capability for the caller's record size.

  @param Capability  Record whose Size byte says how many bytes the caller has.

  @retval EFI_SUCCESS            The whole record was filled; Size is 36.
  @retval EFI_BUFFER_TOO_SMALL   Size is under 36: the fields that fit were
                                 filled and Size was set to 36.
  @retval EFI_INVALID_PARAMETER  Capability is NULL.
**/
EFI_STATUS Tcg2Device::GetCapability(EFI_TCG2_BOOT_SERVICE_CAPABILITY *Capability) {
  if (Capability == nullptr) return EFI_INVALID_PARAMETER;
  EFI_TCG2_BOOT_SERVICE_CAPABILITY Full = {};
  Full.Size = sizeof(Full);
  Full.StructureVersion = {1, 1};
  Full.ProtocolVersion = {1, 1};
  for (const tpm::PcrBank &B : mBanks) {
    Full.HashAlgorithmBitmap |= B.Algorithm->BootHashBit;
    Full.NumberOfPCRBanks++;
  }
  Full.SupportedEventLogs = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
  Full.TPMPresentFlag = 1;
  Full.MaxCommandSize = mMaxCommandSize;
  Full.MaxResponseSize = mMaxResponseSize;
  Full.ManufacturerID = mManufacturerOverride.value_or(mManufacturer);
  Full.ActivePcrBanks = ActivePcrBanks();

  const size_t Room = Capability->Size;
  auto *Out = reinterpret_cast<uint8_t *>(Capability);
  const auto *In = reinterpret_cast<const uint8_t *>(&Full);
  for (const CapabilityField &F : kCapabilityFields) {
    if (F.Offset + F.Length <= Room) std::memcpy(Out + F.Offset, In + F.Offset, F.Length);
  }
  Capability->Size = sizeof(Full);
  return Room < sizeof(Full) ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

/**
  Sends one command to the TPM (or to the test's override) and returns its
  response.

  @param InputSize   Bytes of the command.
  @param Input       The command.
  @param OutputSize  Capacity of Output.
  @param Output      Receives the response.

  @retval EFI_SUCCESS            The whole response is in Output.
  @retval EFI_BUFFER_TOO_SMALL   The response is larger than OutputSize. Only
                                 the response header (its first 10 bytes, or
                                 OutputSize bytes if fewer) is copied, so the
                                 caller can see the size the TPM needed;
                                 nothing of the parameters is delivered.
  @retval EFI_DEVICE_ERROR       The TPM gave no response.
  @retval EFI_INVALID_PARAMETER  Input or Output is NULL, or InputSize is 0.
**/
EFI_STATUS Tcg2Device::SubmitCommand(UINT32 InputSize, UINT8 *Input, UINT32 OutputSize, UINT8 *Output) {
  if (Input == nullptr || Output == nullptr || InputSize == 0) return EFI_INVALID_PARAMETER;
  TpmExchange X{std::vector<uint8_t>(Input, Input + InputSize), {}, OutputSize, false, EFI_SUCCESS};
  std::optional<std::vector<uint8_t>> Answer;
  if (mOverride) Answer = mOverride(X.Command);
  X.Overridden = Answer.has_value();
  X.Response = X.Overridden ? std::move(*Answer) : mTpm.Process(X.Command);

  if (X.Response.empty()) {
    X.Status = EFI_DEVICE_ERROR;
  } else if (X.Response.size() > OutputSize) {
    std::memcpy(Output, X.Response.data(), std::min<size_t>(OutputSize, 10));
    X.Status = EFI_BUFFER_TOO_SMALL;
  } else {
    std::memcpy(Output, X.Response.data(), X.Response.size());
  }
  const EFI_STATUS Status = X.Status;
  mTraffic.push_back(std::move(X));
  return Status;
}

}  // namespace emu
