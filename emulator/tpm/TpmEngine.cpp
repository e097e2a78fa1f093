// SPDX-License-Identifier: BSD-2-Clause-Patent
// The libtpms TPM 2.0 engine: library lifecycle, the NV and I/O callbacks,
// and command processing.
//
// Facts of Debian's libtpms 0.9.2, found by querying a freshly manufactured
// TPM with TPM2_GetCapability(TPM_CAP_PCRS) and TPM_CAP_ALGS:
//   - banks SHA-1, SHA-256, SHA-384 and SHA-512 exist, and all four are
//     allocated (active, PCRs 0-23) by default;
//   - SM3 is not available: TPM_ALG_SM3_256 is neither a PCR bank nor a
//     supported algorithm, so an SM3 bank cannot be allocated either.
// tests/emulator-tpm checks the bank list, so a libtpms that changes this
// shows up as a failing test rather than a silent difference.
#include "Emulator/TpmEngine.h"

#include <libtpms/tpm_error.h>
#include <libtpms/tpm_library.h>
#include <libtpms/tpm_memory.h>
#include <libtpms/tpm_nvfilename.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "Emulator/TpmMarshal.h"
#include "Emulator/TpmStateFile.h"

namespace emu {

namespace {

constexpr uint32_t kCcStartup = 0x144;
constexpr uint32_t kCcShutdown = 0x145;
constexpr uint16_t kSuClear = 0x0000;

// libtpms calls plain C callbacks without a context, so they reach the one
// live engine through this pointer.
std::atomic<TpmEngine *> gLiveEngine{nullptr};

// Blobs other than the permanent one (volatile and save state) that the
// library may store within one power-on; never carried across a reset.
std::map<std::string, std::vector<uint8_t>> gOtherBlobs;

}  // namespace

struct TpmEngine::Callbacks {
  static TPM_RESULT NvramInit() { return TPM_SUCCESS; }

  static TPM_RESULT LoadData(unsigned char **Data, uint32_t *Length, uint32_t, const char *Name) {
    TpmEngine *Engine = gLiveEngine.load();
    const std::vector<uint8_t> *Blob = nullptr;
    if (std::strcmp(Name, TPM_PERMANENT_ALL_NAME) == 0) {
      if (!Engine->mNvImage.empty()) Blob = &Engine->mNvImage;
    } else {
      auto It = gOtherBlobs.find(Name);
      if (It != gOtherBlobs.end()) Blob = &It->second;
    }
    // TPM_RETRY tells the library "no such state yet": a new TPM manufactures
    // itself.
    if (Blob == nullptr) return TPM_RETRY;
    if (TPM_Malloc(Data, static_cast<uint32_t>(Blob->size())) != TPM_SUCCESS) return TPM_FAIL;
    std::memcpy(*Data, Blob->data(), Blob->size());
    *Length = static_cast<uint32_t>(Blob->size());
    return TPM_SUCCESS;
  }

  static TPM_RESULT StoreData(const unsigned char *Data, uint32_t Length, uint32_t, const char *Name) {
    TpmEngine *Engine = gLiveEngine.load();
    std::vector<uint8_t> Blob(Data, Data + Length);
    if (std::strcmp(Name, TPM_PERMANENT_ALL_NAME) != 0) {
      gOtherBlobs[Name] = std::move(Blob);
      return TPM_SUCCESS;
    }
    Engine->mNvImage = std::move(Blob);
    // A running TPM kept before this commit no longer matches the NV: the
    // file then holds NV alone, as after a power loss.
    Engine->mSections.erase(tpm::kRunningTpmSection);
    Engine->mCommittedWhileOn = true;
    if (Engine->mStateFile.empty() || Engine->mWrites != StateWrites::OnCommit) return TPM_SUCCESS;
    // No exception may cross the library's C frames: a failed store becomes
    // TPM_FAIL, which puts the TPM into failure mode as a broken NV chip would.
    try {
      Engine->SaveStateFile();
    } catch (const std::exception &E) {
      std::fprintf(stderr, "TpmEngine: %s\n", E.what());
      return TPM_FAIL;
    }
    return TPM_SUCCESS;
  }

  static TPM_RESULT DeleteName(uint32_t, const char *Name, TPM_BOOL MustExist) {
    if (std::strcmp(Name, TPM_PERMANENT_ALL_NAME) == 0) {
      // The permanent state is the NV chip; the library never removes it in
      // normal operation, and an emulated TPM must not lose it silently.
      return MustExist ? TPM_FAIL : TPM_SUCCESS;
    }
    bool Found = gOtherBlobs.erase(Name) != 0;
    return (MustExist && !Found) ? TPM_FAIL : TPM_SUCCESS;
  }

  static TPM_RESULT IoInit() { return TPM_SUCCESS; }

  // Firmware talks to the TPM at locality 0.
  static TPM_RESULT GetLocality(TPM_MODIFIER_INDICATOR *Locality, uint32_t) {
    *Locality = 0;
    return TPM_SUCCESS;
  }

  static TPM_RESULT GetPhysicalPresence(TPM_BOOL *Present, uint32_t) {
    *Present = FALSE;
    return TPM_SUCCESS;
  }
};

TpmEngine::TpmEngine(std::string StateFile, StateWrites Writes) : mStateFile(std::move(StateFile)), mWrites(Writes) {
  TpmEngine *Expected = nullptr;
  if (!gLiveEngine.compare_exchange_strong(Expected, this)) {
    std::fprintf(stderr,
                 "TpmEngine: a second TPM engine was created while another is alive; libtpms has "
                 "process-global state, so only one engine may exist at a time\n");
    std::abort();
  }
  try {
    if (!mStateFile.empty()) {
      // A path that is no state file is refused before anything is made beside it.
      tpm::StateFileContents Contents;
      bool Exists = tpm::LoadStateFile(mStateFile, &Contents);
      // A writer locks the machine from its first read, a reader when the
      // lock exists; under the lock the file is read again, as another tool
      // may have saved it meanwhile.
      mLock = std::make_unique<tpm::StateFileLock>(mStateFile, mWrites == StateWrites::OnCommit);
      if (mLock->Held()) Exists = tpm::LoadStateFile(mStateFile, &Contents);
      if (Exists) {
        mStateFileFound = true;
        mNvImage = std::move(Contents.NvImage);
        mSections = std::move(Contents.Sections);
      }
    }
  } catch (...) {
    gLiveEngine.store(nullptr);
    throw;
  }
}

TpmEngine::~TpmEngine() {
  PowerOff();
  if (mResponse != nullptr) TPM_Free(mResponse);
  gOtherBlobs.clear();
  gLiveEngine.store(nullptr);
}

// Chooses TPM 2.0 and registers the callbacks, before TPMLIB_MainInit.
void TpmEngine::Start() {
  gOtherBlobs.clear();
  mCommittedWhileOn = false;
  static libtpms_callbacks Cbs = {
      sizeof(libtpms_callbacks), &Callbacks::NvramInit, &Callbacks::LoadData,
      &Callbacks::StoreData,     &Callbacks::DeleteName, &Callbacks::IoInit,
      &Callbacks::GetLocality,   &Callbacks::GetPhysicalPresence,
  };
  if (TPMLIB_ChooseTPMVersion(TPMLIB_TPM_VERSION_2) != TPM_SUCCESS) {
    throw std::runtime_error("TpmEngine: libtpms refused TPM 2.0");
  }
  if (TPMLIB_RegisterCallbacks(&Cbs) != TPM_SUCCESS) {
    throw std::runtime_error("TpmEngine: libtpms refused the callbacks");
  }
}

// Forgets a kept running TPM; the file follows at once under OnCommit.
void TpmEngine::DropRunningState() {
  if (mSections.erase(tpm::kRunningTpmSection) == 0) return;
  if (!mStateFile.empty() && mWrites == StateWrites::OnCommit && !mNvImage.empty()) SaveStateFile();
}

void TpmEngine::PowerOn() {
  if (mOn) Stop(true);
  Start();
  if (TPMLIB_MainInit() != TPM_SUCCESS) {
    if (mStateFileFound) {
      throw tpm::StateFileError("TPM state file " + mStateFile +
                                ": the TPM cannot start from the NV image it holds (damaged or not libtpms state)");
    }
    throw std::runtime_error("TpmEngine: TPMLIB_MainInit failed (unusable NV image?)");
  }
  mOn = true;
  mPowerCycles++;
  // A platform reset ends whatever ran before.
  DropRunningState();

  std::vector<uint8_t> Response = Process(tpm::CommandWriter(tpm::kStNoSessions, kCcStartup).U16(kSuClear).Finish());
  const uint32_t Rc = tpm::ResponseCode(Response);
  if (Rc != 0) {
    Stop(false);
    char Text[96];
    std::snprintf(Text, sizeof(Text), "TpmEngine: TPM2_Startup(CLEAR) answered 0x%X", Rc);
    throw std::runtime_error(Text);
  }
}

void TpmEngine::SaveStateFile() {
  // A reader that saves after all is a writer from now on.
  if (!mLock || !mLock->Held()) mLock = std::make_unique<tpm::StateFileLock>(mStateFile);
  tpm::StateFileContents Contents;
  Contents.NvImage = mNvImage;
  Contents.Sections = mSections;
  tpm::StoreStateFile(mStateFile, Contents);
}

void TpmEngine::PowerOff() {
  if (!mOn) return;
  Stop(true);
  DropRunningState();
}

void TpmEngine::Resume() {
  if (mOn) return;
  auto Kept = mSections.find(tpm::kRunningTpmSection);
  if (Kept == mSections.end() || mNvImage.empty()) {
    PowerOn();
    return;
  }
  Start();
  const std::vector<uint8_t> &Volatile = Kept->second;
  if (TPMLIB_SetState(TPMLIB_STATE_PERMANENT, mNvImage.data(), static_cast<uint32_t>(mNvImage.size())) != TPM_SUCCESS ||
      TPMLIB_SetState(TPMLIB_STATE_VOLATILE, Volatile.data(), static_cast<uint32_t>(Volatile.size())) != TPM_SUCCESS ||
      TPMLIB_MainInit() != TPM_SUCCESS) {
    TPMLIB_Terminate();
    throw tpm::StateFileError("TPM state file " + mStateFile + ": the running TPM it keeps cannot be resumed");
  }
  mOn = true;
}

void TpmEngine::LeaveRunning() {
  KeepRunningState();
  Stop(false);
}

void TpmEngine::StopRunning() {
  if (!mOn) return;
  if (mCommittedWhileOn && !mStateFile.empty()) KeepRunningState();
  Stop(false);
}

void TpmEngine::KeepRunningState() {
  if (!mOn) throw std::runtime_error("TpmEngine: no running TPM to keep");
  if (mStateFile.empty()) throw std::runtime_error("TpmEngine: a running TPM is kept only in a state file");
  unsigned char *Buffer = nullptr;
  uint32_t Length = 0;
  if (TPMLIB_GetState(TPMLIB_STATE_VOLATILE, &Buffer, &Length) != TPM_SUCCESS || Buffer == nullptr || Length == 0) {
    if (Buffer != nullptr) TPM_Free(Buffer);
    throw std::runtime_error("TpmEngine: the running TPM's state cannot be had");
  }
  mSections[tpm::kRunningTpmSection].assign(Buffer, Buffer + Length);
  TPM_Free(Buffer);
  mCommittedWhileOn = false;
  if (mWrites == StateWrites::OnCommit) SaveStateFile();
}

void TpmEngine::Stop(bool Orderly) {
  // An orderly shutdown, as firmware sends on reset: without it the TPM
  // counts every boot as a dictionary-attack event.
  if (Orderly) Process(tpm::CommandWriter(tpm::kStNoSessions, kCcShutdown).U16(kSuClear).Finish());
  TPMLIB_Terminate();
  mOn = false;
}

std::vector<uint8_t> TpmEngine::Process(const std::vector<uint8_t> &Command) {
  if (!mOn) return {};
  // The library takes a mutable command buffer.
  std::vector<uint8_t> In(Command);
  uint32_t ResponseSize = 0;
  TPM_RESULT Result = TPMLIB_Process(&mResponse, &ResponseSize, &mResponseCapacity, In.data(),
                                     static_cast<uint32_t>(In.size()));
  if (Result != TPM_SUCCESS || mResponse == nullptr) return {};
  return std::vector<uint8_t>(mResponse, mResponse + ResponseSize);
}

}  // namespace emu
