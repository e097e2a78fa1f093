// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_TCG2_PROTOCOL of the emulated platform, backed by a TpmEngine.
//
// One Tcg2Device belongs to one emulated boot (one Platform). Installing it
// resets the TPM (TpmEngine::PowerOn: TPM2_Startup(CLEAR), NV kept), reads
// the PCR banks and the capability from the TPM, starts an empty event log
// and installs the protocol under gEfiTrEEProtocolGuid on a new handle.
//
// Every protocol function first asks Platform::ShouldFail("Tcg2.<Member>"),
// e.g. "Tcg2.SubmitCommand", so a test can fail any of them.
//
// Use: the engine outlives the boots, so declare it before the platform.
//   emu::TpmEngine Tpm;                                  // one TPM, NV kept
//   emu::Platform Board;                                 // one boot
//   emu::Tcg2Device &Tcg2 = emu::Tcg2Device::Install(Board, Tpm);
//   emu::tpm::NvDefine(Tpm, {...});                      // provision after the reset
//   Board.LoadDriver(...);                               // then read Traffic(), EventLog()
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Emulator/Tcg2EventLog.h"
#include "Emulator/TpmPcrBanks.h"
#include "Protocol/Tcg2.h"

namespace emu {

class Platform;
class TpmEngine;

// One SubmitCommand call as the driver made it.
struct TpmExchange {
  std::vector<uint8_t> Command;   // the InputParameterBlock bytes
  std::vector<uint8_t> Response;  // the whole response the TPM (or override) gave
  uint32_t OutputCapacity;        // the caller's OutputParameterBlockSize
  bool Overridden;                // answered by the test's override, not the TPM
  EFI_STATUS Status;              // what SubmitCommand returned
};

struct Tcg2Options {
  bool Present = true;                   // install the protocol at once
  size_t EventLogCapacity = 64 * 1024;   // bytes of the log area
};

class Tcg2Device {
 public:
  // Creates the device for this boot, owned by the platform, and returns it.
  // Throws std::runtime_error when the TPM does not come up.
  static Tcg2Device &Install(Platform &Board, TpmEngine &Tpm, const Tcg2Options &Options = {});

  Tcg2Device(Platform &Board, TpmEngine &Tpm, const Tcg2Options &Options);
  ~Tcg2Device();
  Tcg2Device(const Tcg2Device &) = delete;
  Tcg2Device &operator=(const Tcg2Device &) = delete;

  EFI_TCG2_PROTOCOL *Protocol();
  // The handle the protocol is (or was last) installed on; NULL before.
  EFI_HANDLE Handle() const { return mHandle; }
  // Installs or uninstalls the protocol, for runs with "no TCG2 protocol".
  void SetPresent(bool Present);
  bool Present() const { return mPresent; }

  // --- SubmitCommand traffic -------------------------------------------------
  const std::vector<TpmExchange> &Traffic() const { return mTraffic; }
  void ClearTraffic() { mTraffic.clear(); }
  // Given the command bytes, an override may answer in the TPM's place:
  // std::nullopt passes the command to the TPM, an empty vector means "no
  // answer" (SubmitCommand returns EFI_DEVICE_ERROR), anything else is the
  // response, delivered as-is (it may be malformed on purpose).
  using ResponseOverride = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t> &Command)>;
  void SetResponseOverride(ResponseOverride Override) { mOverride = std::move(Override); }

  // --- capability ----------------------------------------------------------------
  // Replaces the ManufacturerID GetCapability reports (the TPM's own is kept
  // for the next boot); std::nullopt restores the TPM's.
  void SetManufacturerOverride(std::optional<uint32_t> Manufacturer) { mManufacturerOverride = Manufacturer; }
  uint32_t TpmManufacturer() const { return mManufacturer; }
  const std::vector<tpm::PcrBank> &Banks() const { return mBanks; }
  uint32_t ActivePcrBanks() const;  // EFI_TCG2_BOOT_HASH_ALG_xxx bits

  // --- event log ---------------------------------------------------------------
  const tpm::Tcg2EventLog &EventLog() const { return mLog; }
  bool WriteEventLog(const std::string &Path) const { return mLog.WriteToFile(Path); }

  // The protocol members (called through the EFIAPI thunks).
  EFI_STATUS GetCapability(EFI_TCG2_BOOT_SERVICE_CAPABILITY *Capability);
  EFI_STATUS GetEventLog(EFI_TCG2_EVENT_LOG_FORMAT Format, EFI_PHYSICAL_ADDRESS *Location,
                         EFI_PHYSICAL_ADDRESS *LastEntry, BOOLEAN *Truncated);
  EFI_STATUS HashLogExtendEvent(UINT64 Flags, EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen,
                                EFI_TCG2_EVENT *Event);
  EFI_STATUS SubmitCommand(UINT32 InputSize, UINT8 *Input, UINT32 OutputSize, UINT8 *Output);

  Platform &Board() { return mBoard; }

  struct Instance;  // the protocol record with its way back to the device

 private:
  std::vector<std::pair<uint16_t, uint16_t>> LogAlgorithms() const;

  Platform &mBoard;
  TpmEngine &mTpm;
  std::vector<tpm::PcrBank> mBanks;
  uint32_t mManufacturer = 0;
  uint16_t mMaxCommandSize = 0;
  uint16_t mMaxResponseSize = 0;
  std::optional<uint32_t> mManufacturerOverride;
  tpm::Tcg2EventLog mLog;
  std::vector<TpmExchange> mTraffic;
  ResponseOverride mOverride;
  EFI_HANDLE mHandle = nullptr;
  bool mPresent = false;
  std::unique_ptr<Instance> mInstance;
};

}  // namespace emu
