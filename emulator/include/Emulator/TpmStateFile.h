// SPDX-License-Identifier: BSD-2-Clause-Patent
// The file that carries a TPM's NV image from one emulated boot to the next.
//
// Layout: 8-byte magic "CVTPMNV1", u32 little-endian image length, the image,
// then any number of tagged sections, each a 4-byte ASCII tag, a u32
// little-endian length and that many bytes. The NV image stays where it
// always was, so every file written before sections existed reads as it
// did; a reader keeps the sections it does not know and writes them back
// unchanged, so a tool that adds one (the machine's CMOS, say) never loses
// another tool's data. The magic's last character is the format's version: a
// change old readers could not take would make it "CVTPMNV2"; new sections
// need none.
#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu::tpm {

// The sections the emulated machine itself keeps beside the NV image.
// "CMOS": the upper CMOS bank (ports 0x72/0x73), battery-backed on a board.
constexpr char kCmosSection[] = "CMOS";
// "VOLA": the running TPM (libtpms volatile state: PCRs, hierarchy
// authorizations) of a machine left up after its boot; dropped by a power-on
// and by any NV commit, which makes it stale.
constexpr char kRunningTpmSection[] = "VOLA";

// A state file that is missing, unreadable or malformed, or whose NV image
// the TPM cannot start from. The message names the file.
class StateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole file: the TPM's NV image and the other sections by tag.
struct StateFileContents {
  std::vector<uint8_t> NvImage;
  std::map<std::string, std::vector<uint8_t>> Sections;  // 4-character tags
};

// Reads Path. Returns false when the file does not exist; throws
// StateFileError when it is not a regular file (a directory, FIFO or
// device), is larger than any state file (4 MiB), cannot be read or is not a
// whole state file.
bool LoadStateFile(const std::string &Path, StateFileContents *Contents);
// As above, the NV image only.
bool LoadStateFile(const std::string &Path, std::vector<uint8_t> *Image);

// Writes Contents to Path atomically (a temporary file made by mkstemp in
// the same directory, mode 0600, flushed, then renamed over Path), so a
// reader never sees half a file. A Path that exists and is not a regular
// file (a symbolic link, a device) is refused and left alone. Throws
// StateFileError on failure.
void StoreStateFile(const std::string &Path, const StateFileContents &Contents);

// For a process that holds a platform authorization (a machine's CMOS copy,
// a value for TPM_RH_PLATFORM): no core dump of it (RLIMIT_CORE 0, and not
// dumpable, which also keeps other processes of the user from reading its
// memory through ptrace or /proc). Returns false, with errno, when either
// setting is refused.
bool KeepOutOfCoreDumps();

// One machine, one user at a time: an exclusive flock on "<Path>.lock"
// beside the state file (the file itself is replaced whole on every save,
// so a lock on it would not hold across saves), held for the object's life.
// Every process that opens a machine's state file takes it (the engine,
// corvane-nv-tpm, corvane-nv --state), so two tools never interleave and no
// save drops another tool's writes. A process started by one that holds the
// lock (a cmd TCTI's helper) shares it through the descriptor named in
// kStateLockFdVariable. Blocks while another process holds it, saying so
// on stderr; throws StateFileError when the lock file cannot be opened.
// Create false: a reader, which makes nothing beside the file; the lock is
// taken only when its file exists (every save makes it).
constexpr char kStateLockFdVariable[] = "CORVANE_STATE_LOCK_FD";
class StateFileLock {
 public:
  explicit StateFileLock(const std::string &Path, bool Create = true);
  bool Held() const { return mFd >= 0; }
  ~StateFileLock();
  StateFileLock(const StateFileLock &) = delete;
  StateFileLock &operator=(const StateFileLock &) = delete;
  // Lets the programs this process starts share the lock: the descriptor
  // stays open across exec and is named in kStateLockFdVariable.
  void ShareWithChildren();

 private:
  int mFd = -1;
};

}  // namespace emu::tpm
