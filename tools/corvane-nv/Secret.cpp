// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform authorization: from a file, from CMOS 0x70-0x7F through
// /dev/port, or from the CMOS bank an emulated machine keeps in its state
// file. The bytes live only in a Secret, which wipes them.
#include "Secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

#include "Emulator/TpmStateFile.h"
#include "ToolError.h"
#include "ToolFiles.h"

namespace corvanenv {

namespace {

constexpr uint16_t kCmosIndexPort = 0x72;
constexpr uint16_t kCmosDataPort = 0x73;
constexpr uint8_t kCopyFirstIndex = 0x70;
constexpr size_t kCopySize = 16;

/** The kernel's lockdown mode ("integrity", "confidentiality") or "" when none is in force. */
std::string LockdownMode() {
  std::ifstream In("/sys/kernel/security/lockdown");
  std::string Text;
  std::getline(In, Text);
  size_t Open = Text.find('[');
  size_t Close = Text.find(']', Open);
  if (Open == std::string::npos || Close == std::string::npos) return "";
  std::string Mode = Text.substr(Open + 1, Close - Open - 1);
  return Mode == "none" ? "" : Mode;
}

/** The 16 bytes at CMOS 0x70-0x7F through /dev/port: index to 0x72, data from 0x73. */
Secret ReadPorts(const std::string &Path) {
  int Fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0) {
    int Error = errno;
    std::string Lockdown = LockdownMode();
    if (!Lockdown.empty()) {
      RuntimeFailure(Path + ": kernel lockdown (" + Lockdown +
                     ") forbids raw port access, so the CMOS copy cannot be read here; read CMOS 0x70-0x7F by "
                     "other means and give it with --auth-file");
    }
    if (Error == EACCES || Error == EPERM) {
      RuntimeFailure(Path + ": " + std::strerror(Error) + "; reading the CMOS copy through the ports needs root");
    }
    RuntimeFailure(Path + ": " + std::strerror(Error));
  }
  Secret Value;
  for (size_t I = 0; I < kCopySize; I++) {
    uint8_t Index = static_cast<uint8_t>(kCopyFirstIndex + I);
    uint8_t Byte = 0;
    if (::pwrite(Fd, &Index, 1, kCmosIndexPort) != 1 || ::pread(Fd, &Byte, 1, kCmosDataPort) != 1) {
      int Error = errno;
      ::close(Fd);
      Value.Wipe();
      std::string Lockdown = LockdownMode();
      RuntimeFailure(Path + ": port access failed: " + std::strerror(Error) +
                     (Lockdown.empty() ? "" : " (kernel lockdown: " + Lockdown + ")"));
    }
    Value.Append(Byte);
    OPENSSL_cleanse(&Byte, sizeof Byte);
  }
  ::close(Fd);
  return Value;
}

/** The CMOS copy an emulated machine keeps beside its TPM. */
Secret ReadStateCmos(const std::string &Path) {
  emu::tpm::StateFileContents State;
  bool Found = false;
  try {
    Found = emu::tpm::LoadStateFile(Path, &State);
  } catch (const emu::tpm::StateFileError &Error) {
    BadInput(std::string(Error.what()) + " (--cmos takes /dev/port or an emulated machine's state file)");
  }
  if (!Found) BadInput(Path + ": no such file (--cmos takes /dev/port or an emulated machine's state file)");
  Secret Value;
  std::vector<uint8_t> &Cmos = State.Sections[emu::tpm::kCmosSection];
  if (Cmos.size() >= kCopyFirstIndex + kCopySize) {
    for (size_t I = 0; I < kCopySize; I++) Value.Append(Cmos[kCopyFirstIndex + I]);
  }
  for (auto &[Tag, Data] : State.Sections) OPENSSL_cleanse(Data.data(), Data.size());
  if (Value.Size() != kCopySize) {
    RuntimeFailure(Path + ": the emulated machine keeps no CMOS bytes (no boot has run on it)");
  }
  return Value;
}

// Every Secret's bytes, in one page that is locked in memory and left out
// of core dumps; made with the first Secret, which also makes the process
// undumpable.
class SecretPage {
 public:
  static constexpr size_t kSlots = 4096 / Secret::kMaxSize;
  SecretPage() {
    if (!emu::tpm::KeepOutOfCoreDumps()) Warn("core dumps cannot be turned off", errno);
    void *Page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Page == MAP_FAILED) throw std::bad_alloc();
    mBase = static_cast<uint8_t *>(Page);
    ::madvise(mBase, 4096, MADV_DONTDUMP);
    if (::mlock(mBase, 4096) != 0) Warn("its memory cannot be locked, so it may be swapped out", errno);
  }
  uint8_t *Take() {
    for (size_t I = 0; I < kSlots; I++) {
      if (!mUsed[I]) {
        mUsed[I] = true;
        return mBase + I * Secret::kMaxSize;
      }
    }
    throw std::bad_alloc();  // 64 values at once: never in these tools
  }
  void Give(uint8_t *Slot) { mUsed[static_cast<size_t>(Slot - mBase) / Secret::kMaxSize] = false; }

 private:
  /** Says on stderr what keeps the value less safe; the run goes on. */
  static void Warn(const char *What, int Error) {
    std::fprintf(stderr, "corvane-nv: the platform authorization is held, but %s (%s)\n", What,
                 std::strerror(Error));
  }
  uint8_t *mBase = nullptr;
  std::bitset<kSlots> mUsed;
};

SecretPage &Page() {
  static SecretPage Only;
  return Only;
}

/** Whether Info is the device /dev/null is (1:3 on Linux), under any name. */
bool IsNullDevice(const struct stat &Info) { return S_ISCHR(Info.st_mode) && Info.st_rdev == makedev(1, 3); }

/** The raw bytes of a regular file, at most 64; /dev/null stands for the empty value. */
Secret ReadAuthFile(const std::string &Path) {
  // "--auth-file /dev/null" is the spelling of the empty authorization in
  // scripts (a fresh TPM's); every other device, a FIFO or a directory is
  // refused, never read as if it were empty.
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) == 0 && IsNullDevice(Info)) return Secret();
  std::optional<toolfiles::OpenFile> File;
  try {
    File.emplace(toolfiles::OpenRegularFile(Path, "platform authorization file"));
  } catch (const toolfiles::FileError &Error) {
    BadInput(Path + ": " + Error.Reason() + " (the platform authorization file)");
  }
  Secret Value;
  uint8_t Byte = 0;
  for (;;) {
    ssize_t N = ::read(File->Fd(), &Byte, 1);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      const int Error = errno;
      Value.Wipe();
      BadInput(Path + ": cannot be read: " + std::strerror(Error) + " (the platform authorization file)");
    }
    if (N == 0) break;
    if (Value.Size() == Secret::kMaxSize) {
      Value.Wipe();
      BadInput(Path +
               ": more than 64 bytes; a platform authorization holds at most 64 (the CMOS copy is 16 raw bytes)");
    }
    Value.Append(Byte);
  }
  OPENSSL_cleanse(&Byte, sizeof Byte);
  return Value;
}

}  // namespace

Secret::Secret() : mBytes(Page().Take()) { OPENSSL_cleanse(mBytes, kMaxSize); }

Secret::Secret(Secret &&Other) noexcept : mBytes(Page().Take()) { *this = std::move(Other); }

Secret &Secret::operator=(Secret &&Other) noexcept {
  if (this != &Other) {
    Wipe();
    std::memcpy(mBytes, Other.mBytes, Other.mSize);
    mSize = Other.mSize;
    Other.Wipe();
  }
  return *this;
}

Secret::~Secret() {
  Wipe();
  Page().Give(mBytes);
}

void Secret::Append(uint8_t Byte) {
  if (mSize < kMaxSize) mBytes[mSize++] = Byte;
}

void Secret::Wipe() {
  OPENSSL_cleanse(mBytes, kMaxSize);
  mSize = 0;
}

Secret LoadAuth(const AuthSource &Source) {
  switch (Source.From) {
    case AuthSource::Kind::Empty:
      return Secret();
    case AuthSource::Kind::File:
      return ReadAuthFile(Source.Path);
    case AuthSource::Kind::Cmos: {
      struct stat Info {};
      if (::stat(Source.Path.c_str(), &Info) == 0 && S_ISCHR(Info.st_mode)) {
        // The one device read by design: the I/O port space (1:4). Any other
        // would answer something that is not the CMOS copy.
        if (Info.st_rdev != makedev(1, 4)) {
          BadInput(Source.Path +
                   ": is a character device other than /dev/port (--cmos takes /dev/port or an emulated machine's "
                   "state file)");
        }
        return ReadPorts(Source.Path);
      }
      if (::access(Source.Path.c_str(), F_OK) != 0 && Source.Path == "/dev/port") {
        RuntimeFailure(
            "/dev/port does not exist on this system, so the CMOS copy cannot be read here; give it with "
            "--auth-file");
      }
      return ReadStateCmos(Source.Path);
    }
  }
  return Secret();
}

std::string DescribeAuth(const AuthSource &Source) {
  switch (Source.From) {
    case AuthSource::Kind::Empty:
      return "the empty platform authorization";
    case AuthSource::Kind::File:
      return "the platform authorization from " + Source.Path;
    case AuthSource::Kind::Cmos:
      return "the CMOS copy of the platform authorization (" + Source.Path + ")";
  }
  return "";
}

}  // namespace corvanenv
