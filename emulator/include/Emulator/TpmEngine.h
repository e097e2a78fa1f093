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
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
  // Orderly shutdown and library stop; a no-op when off.
  void PowerOff();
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

  std::string mStateFile;
  StateWrites mWrites;
  bool mStateFileFound = false;
  std::vector<uint8_t> mNvImage;
  std::map<std::string, std::vector<uint8_t>> mSections;
  bool mOn = false;
  unsigned mPowerCycles = 0;
  unsigned char *mResponse = nullptr;  // libtpms-owned response buffer, reused
  uint32_t mResponseCapacity = 0;
};

}  // namespace emu
