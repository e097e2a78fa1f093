// SPDX-License-Identifier: BSD-2-Clause-Patent
// A real TPM 2.0 (libtpms), in-process. Its NV image lives in memory and,
// when a state file is named, also in that file, so that a later emulated
// boot, in this process or another, finds the NV a real TPM would keep.
//
// libtpms keeps its state in process-wide globals, so at most one engine may
// be alive at a time; constructing a second one aborts with a message.
//
// Power model: PowerOn() is a platform reset. It performs an orderly
// TPM2_Shutdown(CLEAR) if the TPM is running, restarts the library from its
// NV image and sends TPM2_Startup(CLEAR): PCRs and the hierarchy
// authorizations of the platform reset, NV indices and owner/endorsement
// auths stay.
//
// A machine left running: LeaveRunning() keeps the started TPM (PCRs, the
// platform authorization a boot set) in the state file's running-TPM
// section and stops the library without a shutdown; a later engine on that
// file may Resume() it, as a tool run under the server's operating system
// finds the TPM, or PowerOn() it (a platform reset, which drops the section).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Emulator/TpmStateFile.h"

namespace emu {

// When the engine writes its state file.
enum class StateWrites {
  OnCommit,  // every NV commit, as a real NV chip keeps what the TPM writes
  OnSave,    // only on SaveStateFile(): a reader never changes the file, and
             // a command that fails half-way leaves it as it was
};

class TpmEngine {
 public:
  // StateFile empty: NV only in memory for the engine's life. Otherwise the
  // machine is locked for the engine's life (tpm::StateFileLock) and the
  // file is read now if it exists (a malformed one throws
  // tpm::StateFileError, which names it) and rewritten, atomically, as Writes
  // says.
  explicit TpmEngine(std::string StateFile = {}, StateWrites Writes = StateWrites::OnCommit);
  ~TpmEngine();
  TpmEngine(const TpmEngine &) = delete;
  TpmEngine &operator=(const TpmEngine &) = delete;

  // Platform reset: see above. Throws std::runtime_error if the library does
  // not come up or TPM2_Startup(CLEAR) fails; tpm::StateFileError when that
  // is because of the NV image read from the state file.
  void PowerOn();
  // Orderly shutdown and library stop; a no-op when off. A running TPM kept
  // in the state file is dropped: nothing is left to resume.
  void PowerOff();
  // The TPM as the machine left it: from the running state LeaveRunning()
  // kept, without TPM2_Startup; PowerOn() when the file keeps none. Throws
  // tpm::StateFileError when the kept state cannot be resumed.
  void Resume();
  // Keeps the running TPM in the state file (which must be named) and stops
  // the library without TPM2_Shutdown; the engine is off afterwards.
  // Throws std::runtime_error when the TPM is off or the state cannot be had.
  void LeaveRunning();
  // Keeps the running TPM as LeaveRunning does, and keeps running. The file
  // is written at once under StateWrites::OnCommit, else by SaveStateFile().
  void KeepRunningState();
  // Stops the library without TPM2_Shutdown: the file keeps the running TPM
  // it kept last, or none; when NV was committed meanwhile (which drops the
  // running state) the running TPM is kept again first.
  void StopRunning();
  // The state file keeps a running TPM.
  bool KeepsRunningTpm() const { return mSections.count(tpm::kRunningTpmSection) != 0; }
  bool PoweredOn() const { return mOn; }
  unsigned PowerCycles() const { return mPowerCycles; }

  // One command in, the TPM's response out. Empty when the TPM is off or the
  // library itself fails (no response at all, as from a dead bus).
  std::vector<uint8_t> Process(const std::vector<uint8_t> &Command);

  // The NV image (libtpms permanent state) as last committed; empty before the
  // first power-on of a new TPM.
  const std::vector<uint8_t> &NvImage() const { return mNvImage; }
  const std::string &StateFile() const { return mStateFile; }
  // The state file existed when the engine was made (false: a new TPM).
  bool StateFileFound() const { return mStateFileFound; }
  // Writes the NV image and the other sections to the state file now
  // (atomically). Throws tpm::StateFileError.
  void SaveStateFile();
  // The state file's sections other than the NV image, by 4-character tag:
  // kept as read and written back with the image.
  std::map<std::string, std::vector<uint8_t>> &StateSections() { return mSections; }

  // Called by the library through its NV callbacks.
  struct Callbacks;

 private:
  void Stop(bool Orderly);
  void Start();
  void DropRunningState();

  std::string mStateFile;
  std::unique_ptr<tpm::StateFileLock> mLock;
  StateWrites mWrites;
  bool mStateFileFound = false;
  std::vector<uint8_t> mNvImage;
  std::map<std::string, std::vector<uint8_t>> mSections;
  bool mOn = false;
  bool mCommittedWhileOn = false;  // NV committed since the last start or keep
  unsigned mPowerCycles = 0;
  unsigned char *mResponse = nullptr;  // libtpms-owned response buffer, reused
  uint32_t mResponseCapacity = 0;
};

}  // namespace emu
