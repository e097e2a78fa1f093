// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host-side TPM 2.0 marshalling for the emulator and the tests: a command is
// built as a list of big-endian fields, a response is read field by field and
// any read past its end leaves the reader failed (and yields zeros) instead of
// touching memory beyond the response. Independent of the drivers' own
// marshalling, so a test that uses it checks the drivers rather than echoing
// them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace emu::tpm {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kStNoSessions = 0x8001;
constexpr uint16_t kStSessions = 0x8002;
constexpr uint32_t kRsPw = 0x40000009;
constexpr size_t kHeaderSize = 10;

class CommandWriter {
 public:
  // Starts a command: tag, a commandSize patched by Finish(), commandCode.
  CommandWriter(uint16_t Tag, uint32_t CommandCode);
  // A bare list of fields, such as the contents of a structured TPM2B.
  CommandWriter() = default;

  CommandWriter &U8(uint8_t Value);
  CommandWriter &U16(uint16_t Value);
  CommandWriter &U32(uint32_t Value);
  CommandWriter &Raw(const Bytes &Data);
  // A TPM2B: u16 size, then the bytes.
  CommandWriter &Tpm2b(const Bytes &Data);
  // authorizationSize and one password session (TPM_RS_PW, empty nonce, no
  // attributes, the given password; empty means the empty password).
  CommandWriter &PasswordSession(const Bytes &Password = {});

  // The finished command with its commandSize filled in.
  Bytes Finish() const;
  // The fields as written (for the bare form).
  const Bytes &Fields() const { return mBytes; }

 private:
  Bytes mBytes;
  bool mCommand = false;  // has a header whose commandSize Finish() fills in
};

class ResponseReader {
 public:
  // Reads the 10-byte header. Sessions responses of commands with
  // HandlesOut response handles have a parameterSize after those handles;
  // call Parameters() to step over the handles and that field.
  explicit ResponseReader(const Bytes &Response);

  bool Ok() const { return mOk; }
  uint16_t Tag() const { return mTag; }
  uint32_t ResponseSize() const { return mSize; }
  uint32_t Code() const { return mCode; }

  // Skips response handles and, for a sessions response, parameterSize.
  ResponseReader &Parameters(unsigned HandlesOut = 0);

  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  Bytes Raw(size_t Length);
  Bytes Tpm2b();
  size_t Remaining() const { return mOk ? mBytes.size() - mPos : 0; }

 private:
  bool Take(size_t Length);

  Bytes mBytes;  // a copy: a reader may outlive the response it was given
  size_t mPos = 0;
  bool mOk = true;
  uint16_t mTag = 0;
  uint32_t mSize = 0;
  uint32_t mCode = 0;
};

// The response code of a raw response, or TPM_RC_FAILURE (0x101) when the
// response is shorter than its header.
uint32_t ResponseCode(const Bytes &Response);

}  // namespace emu::tpm
