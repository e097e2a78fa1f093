// SPDX-License-Identifier: BSD-2-Clause-Patent
// corvane-nv-tpm: the emulated machine's TPM as a TPM command stream on
// stdin/stdout, so that any TPM 2.0 software stack reaches it through its
// command transport (tpm2-tss: TCTI "cmd:corvane-nv-tpm STATE").
//
//   corvane-nv-tpm [--new] STATE
//
// --new: a machine that has no state file yet gets a new TPM (it
// manufactures itself), as a server fresh from the line.
//
// STATE is the machine state file an emulated boot keeps (emuboot --state).
// The TPM is found as the boot left it: still running, with the PCRs and the
// platform authorization of that boot; a machine that never booted, or that
// was powered off, is powered on first (TPM2_Startup(CLEAR)). Each command
// that may change the TPM is followed by a store of the running TPM, so the
// machine stays up between tools; a stream of pure reads leaves the file as
// it was (the engine writes only when told to).
// The machine is locked while the helper runs (emu::tpm::StateFileLock,
// taken by the engine where the lock file exists, and by its first save
// where not): a second tool waits until the first is done, and a helper
// started by a corvane-nv that holds the lock shares it. A stream of reads
// makes nothing beside the file.
// Exit: 0 at the end of the stream, 1 when the TPM cannot be brought up or
// the stream breaks, 2 on a bad command line or a state file that cannot be
// used (no regular file, too large, damaged).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Emulator/TpmEngine.h"
#include "Emulator/TpmStateFile.h"

namespace {

constexpr size_t kHeaderSize = 10;
constexpr size_t kMaxCommandSize = 4096;

// Commands that leave the TPM as it was (what a read-only tool sends).
constexpr uint32_t kReadOnlyCommands[] = {
    0x0000017A,  // GetCapability
    0x0000017B,  // GetRandom
    0x0000017E,  // PCR_Read
    0x00000169,  // NV_ReadPublic
    0x0000014E,  // NV_Read
    0x00000173,  // ReadPublic
    0x0000018A,  // TestParms
    0x0000017C,  // GetTestResult
};

/**
  Reads exactly Length bytes from Fd.

  @retval 1   All bytes read.
  @retval 0   End of stream before the first byte.
  @retval -1  Read error or end of stream within the bytes.
**/
int ReadExactly(int Fd, uint8_t *Data, size_t Length) {
  size_t Done = 0;
  while (Done < Length) {
    ssize_t N = ::read(Fd, Data + Done, Length - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return -1;
    if (N == 0) return Done == 0 ? 0 : -1;
    Done += static_cast<size_t>(N);
  }
  return 1;
}

/** Writes all of Data to Fd; false on a write error. */
bool WriteAll(int Fd, const std::vector<uint8_t> &Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    ssize_t N = ::write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

/** A big-endian u32. */
uint32_t Be32(const uint8_t *Data) {
  return uint32_t(Data[0]) << 24 | uint32_t(Data[1]) << 16 | uint32_t(Data[2]) << 8 | Data[3];
}

/** True when the command code is one of the pure reads. */
bool ReadOnly(uint32_t Code) {
  for (uint32_t C : kReadOnlyCommands) {
    if (C == Code) return true;
  }
  return false;
}

/** The TPM's answer to a command it cannot even parse (TPM_RC_COMMAND_SIZE). */
std::vector<uint8_t> SizeError() { return {0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x01, 0x42}; }

/** Serves the stream until it ends; returns the exit status. */
int Serve(emu::TpmEngine &Tpm) {
  for (;;) {
    std::vector<uint8_t> Command(kHeaderSize);
    int Got = ReadExactly(STDIN_FILENO, Command.data(), kHeaderSize);
    if (Got == 0) return 0;
    if (Got < 0) {
      std::fprintf(stderr, "corvane-nv-tpm: the command stream broke off\n");
      return 1;
    }
    const uint32_t Size = Be32(&Command[2]);
    const uint32_t Code = Be32(&Command[6]);
    if (Size < kHeaderSize || Size > kMaxCommandSize) {
      // The rest of the stream cannot be framed any more.
      WriteAll(STDOUT_FILENO, SizeError());
      std::fprintf(stderr, "corvane-nv-tpm: a command of %u bytes cannot be framed\n", Size);
      return 1;
    }
    Command.resize(Size);
    if (ReadExactly(STDIN_FILENO, Command.data() + kHeaderSize, Size - kHeaderSize) != 1) {
      std::fprintf(stderr, "corvane-nv-tpm: the command stream broke off\n");
      return 1;
    }
    std::vector<uint8_t> Response = Tpm.Process(Command);
    if (Response.empty()) {
      std::fprintf(stderr, "corvane-nv-tpm: the TPM gave no response\n");
      return 1;
    }
    // Kept before the answer goes out, so a caller that stops the helper
    // right after its last answer loses nothing.
    if (!ReadOnly(Code)) {
      Tpm.KeepRunningState();
      Tpm.SaveStateFile();
    }
    if (!WriteAll(STDOUT_FILENO, Response)) return 1;
  }
}

}  // namespace

int main(int argc, char **argv) {
  const bool New = argc == 3 && std::strcmp(argv[1], "--new") == 0;
  if ((argc != 2 && !New) || argv[argc - 1][0] == '-') {
    std::fprintf(stderr,
                 "usage: corvane-nv-tpm [--new] STATE\n"
                 "  serves the TPM of the emulated machine kept in STATE as a TPM command stream on\n"
                 "  stdin/stdout (tpm2-tss TCTI: cmd:\"corvane-nv-tpm STATE\"); --new makes a new machine\n"
                 "  when STATE does not exist\n");
    return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // The machine's platform authorization (the CMOS copy, the TPM's own) stays out of core dumps.
  emu::tpm::KeepOutOfCoreDumps();
  const std::string StateFile = argv[argc - 1];
  if (!New && ::access(StateFile.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "corvane-nv-tpm: %s: no such state file (an emulated boot makes one: emuboot boot --state)\n",
                 StateFile.c_str());
    return 2;
  }
  const bool Made = New && ::access(StateFile.c_str(), F_OK) != 0;
  try {
    emu::TpmEngine Tpm(StateFile, emu::StateWrites::OnSave);
    Tpm.Resume();
    // A new machine exists from its first power-on.
    if (Made) {
      Tpm.KeepRunningState();
      Tpm.SaveStateFile();
    }
    int Status = Serve(Tpm);
    // The machine stays up: the file keeps the running TPM of the last change.
    Tpm.StopRunning();
    return Status;
  } catch (const emu::tpm::StateFileError &Error) {
    // Not a regular file, too large, damaged: the input, not the TPM.
    std::fprintf(stderr, "corvane-nv-tpm: %s\n", Error.what());
    return 2;
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "corvane-nv-tpm: %s\n", Error.what());
    return 1;
  }
}
