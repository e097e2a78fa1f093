// SPDX-License-Identifier: BSD-2-Clause-Patent
// An emulated server built from a Scenario: one TPM whose NV lives in the
// state file (or only in memory), and per boot a fresh platform with every
// device the scenario names. Boot() loads the driver modules afresh and calls
// their entry points in the scenario's order, as firmware dispatches them.
// The scenario may change between boots (a test's changed machine); the TPM
// stays.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Emulator/BlockDevice.h"
#include "Emulator/Bmc.h"
#include "Emulator/DcmdController.h"
#include "Emulator/DiskInfoDevice.h"
#include "Emulator/OemPlatform.h"
#include "Emulator/PciFunction.h"
#include "Emulator/Platform.h"
#include "Emulator/ScsiAdapter.h"
#include "Emulator/Tcg2Device.h"
#include "Emulator/TpmEngine.h"
#include "InputCache.h"
#include "Scenario.h"

namespace emu::server {

struct ServerOptions {
  std::string StateFile;  // empty: the TPM lives only as long as the server
  // OnSave: the file changes only through SaveState(), for commands that read
  // or that must leave the file whole or untouched.
  emu::StateWrites StateWrites = emu::StateWrites::OnCommit;
  std::string WorkDirectory;    // generated inputs; made when the first is
  std::string ModuleDirectory;  // where <Name>.so of each driver is
};

// One driver's part of a boot.
struct DriverRun {
  std::string Name;
  EFI_STATUS Status = EFI_SUCCESS;
  std::string LoadError;  // set when Status is EFI_LOAD_ERROR
};

struct BootOutcome {
  std::vector<DriverRun> Drivers;  // in load order
  bool TriggerInstalled = false;   // the later discovery pass ran
};

class EmulatedServer {
 public:
  EmulatedServer(Scenario Scenario, ServerOptions Options);
  ~EmulatedServer();
  EmulatedServer(const EmulatedServer &) = delete;
  EmulatedServer &operator=(const EmulatedServer &) = delete;

  // Throws away the last boot's platform, resets the TPM (NV stays) and
  // builds a new platform. No driver runs yet.
  emu::Platform &PowerOn();
  // PowerOn, then the drivers in the scenario's order.
  BootOutcome Boot();
  // Loads one driver module (<ModuleDirectory>/<Name>.so, entry
  // <Name>DriverEntry) into the current platform and runs its entry point.
  DriverRun LoadDriver(const std::string &Name);
  // Ends the boot: the platform goes and the TPM is reset (PCRs and the
  // platform authorization start anew, NV stays), as at the factory bench
  // after a measuring boot.
  void PowerOffPlatform();

  // Writes the TPM's NV to the state file now, atomically (for
  // StateWrites::OnSave). Throws emu::tpm::StateFileError.
  void SaveState();

  const Scenario &Config() const { return mScenario; }
  // The machine of the next PowerOn.
  void SetScenario(Scenario S) { mScenario = std::move(S); }
  emu::TpmEngine &Tpm() { return *mTpm; }
  emu::Platform &Board() { return *mBoard; }
  emu::Tcg2Device *Tcg2() { return mTcg2; }
  emu::Bmc *Bmc() { return mBmc; }
  emu::DcmdController *Dcmd() { return mDcmd; }
  emu::TpmInfoProtocol *TpmInfo() { return mTpmInfo; }
  emu::TpmPolicy *Policy() { return mPolicy; }
  // In the scenario's order.
  const std::vector<emu::ScsiAdapter *> &Adapters() const { return mAdapters; }
  InputCache &Inputs() { return mInputs; }

 private:
  // The upper CMOS bank the state file keeps (zeros where it keeps none).
  std::vector<uint8_t> KeptCmos();
  // The last boot's platform goes, with every pointer into it.
  void DropPlatform();
  void BuildPlatform();
  void BuildStorage();
  void AddDisk(const ImageSpec &Image, std::vector<uint8_t> DevicePath, EFI_HANDLE Handle);
  // A disk behind a Disk Info device that only names its interface (NVMe, USB).
  void AddInterfaceDisk(const ImageSpec &Image, std::vector<uint8_t> DevicePath, const EFI_GUID &Interface);

  Scenario mScenario;
  ServerOptions mOptions;
  InputCache mInputs;
  std::unique_ptr<emu::TpmEngine> mTpm;  // declared first: outlives every platform
  std::unique_ptr<emu::Platform> mBoard;
  emu::Tcg2Device *mTcg2 = nullptr;
  emu::Bmc *mBmc = nullptr;
  emu::DcmdController *mDcmd = nullptr;
  emu::TpmInfoProtocol *mTpmInfo = nullptr;
  emu::TpmPolicy *mPolicy = nullptr;
  std::vector<emu::ScsiAdapter *> mAdapters;
};

}  // namespace emu::server
