// SPDX-License-Identifier: BSD-2-Clause-Patent
// A platform authorization value: held only here and in the TPM session,
// never printed, wiped when it goes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvanenv {

// The bytes live in one page of the process, locked in memory (mlock: never
// swapped) and left out of core dumps (MADV_DONTDUMP); the first Secret
// also makes the whole process undumpable (emu::tpm::KeepOutOfCoreDumps).
class Secret {
 public:
  Secret();
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;
  Secret(Secret &&Other) noexcept;
  Secret &operator=(Secret &&Other) noexcept;
  ~Secret();

  // Appends one byte (the buffer never reallocates: it holds up to kMaxSize).
  void Append(uint8_t Byte);
  const uint8_t *Data() const { return mBytes; }
  size_t Size() const { return mSize; }
  // Wipes the bytes now.
  void Wipe();

  // TPM2B_AUTH holds at most 64 bytes.
  static constexpr size_t kMaxSize = 64;

 private:
  uint8_t *mBytes = nullptr;  // kMaxSize bytes in the locked page
  size_t mSize = 0;
};

// Where the platform authorization comes from.
struct AuthSource {
  enum class Kind { Empty, File, Cmos } From = Kind::Empty;
  // File: the raw bytes of the value (0 to 64; the CMOS copy is 16).
  // Cmos: "/dev/port" (the upper CMOS bank through ports 0x72/0x73, root) or an
  // emulated machine's state file.
  std::string Path;
};

// The value, read now. Throws ToolError: 2 when the file cannot be used, 1
// when the ports cannot be read (with the reason: root needed, or kernel
// lockdown).
Secret LoadAuth(const AuthSource &Source);

// How the source is named in messages (never the value).
std::string DescribeAuth(const AuthSource &Source);

}  // namespace corvanenv
