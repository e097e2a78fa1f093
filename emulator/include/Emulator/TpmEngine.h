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
// platform authorization a boot set) in the state file and stops the library
// without a shutdown; a later engine on that file may Resume() it, as a tool
// run under the server's operating system finds the TPM, or PowerOn() it
// (a platform reset). The file also keeps the machine's CMOS bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

class TpmEngine {
 public:
  // StateFile empty: NV only in memory for the engine's life. Otherwise the
  // file is read now if it exists (a malformed file throws
  // std::runtime_error) and rewritten, atomically, whenever the TPM commits NV.
  explicit TpmEngine(std::string StateFile = {});
  ~TpmEngine();
  TpmEngine(const TpmEngine &) = delete;
  TpmEngine &operator=(const TpmEngine &) = delete;

  // Platform reset: see above. Throws std::runtime_error if the library does
  // not come up or TPM2_Startup(CLEAR) fails.
  void PowerOn();
  // Orderly shutdown and library stop; a no-op when off.
  void PowerOff();
  // The TPM as the machine left it: from the running state LeaveRunning()
  // kept, without TPM2_Startup; PowerOn() when the file keeps none.
  void Resume();
  // Keeps the running TPM in the state file (which must be named) and stops
  // the library without TPM2_Shutdown; the engine is off afterwards.
  // Throws std::runtime_error when the TPM is off or the state cannot be had.
  void LeaveRunning();
  // Stores the running TPM in the state file as LeaveRunning does, and keeps running.
  void KeepRunningState();
  // Stops the library without TPM2_Shutdown: the file keeps the running TPM
  // it kept last, or none; when NV was committed meanwhile (which drops the
  // running state from the file) the running TPM is kept again first.
  void StopRunning();
  // The state file keeps a running TPM.
  bool KeepsRunningTpm() const { return !mVolatile.empty(); }
  bool PoweredOn() const { return mOn; }
  unsigned PowerCycles() const { return mPowerCycles; }

  // One command in, the TPM's response out. Empty when the TPM is off or the
  // library itself fails (no response at all, as from a dead bus).
  std::vector<uint8_t> Process(const std::vector<uint8_t> &Command);

  // The NV image (libtpms permanent state) as last committed; empty before the
  // first power-on of a new TPM.
  const std::vector<uint8_t> &NvImage() const { return mNvImage; }
  const std::string &StateFile() const { return mStateFile; }

  // The machine's upper CMOS bank, kept with the TPM's NV (battery-backed on
  // a real board). SetCmos stores the state file at once when one is named.
  const std::vector<uint8_t> &Cmos() const { return mCmos; }
  void SetCmos(std::vector<uint8_t> Bank);

  // Called by the library through its NV callbacks.
  struct Callbacks;

 private:
  void Stop(bool Orderly);
  void Start();
  void Store();

  std::string mStateFile;
  std::vector<uint8_t> mNvImage;
  std::vector<uint8_t> mCmos;
  std::vector<uint8_t> mVolatile;  // the running TPM a previous process left, until used
  bool mStoredWhileOn = false;     // NV committed since the last start or keep
  bool mOn = false;
  unsigned mPowerCycles = 0;
  unsigned char *mResponse = nullptr;  // libtpms-owned response buffer, reused
  uint32_t mResponseCapacity = 0;
};

}  // namespace emu
