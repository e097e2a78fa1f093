// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host-side TPM 2.0 command builder and response reader.
#include "Emulator/TpmMarshal.h"

namespace emu::tpm {

namespace {
constexpr uint32_t kRcFailure = 0x101;
}

// The zero written after the tag holds the place of the command size at bytes 2 to 5, which Finish
// fills in when the total is known.
CommandWriter::CommandWriter(uint16_t Tag, uint32_t CommandCode) : mCommand(true) {
  U16(Tag).U32(0).U32(CommandCode);
}

CommandWriter &CommandWriter::U8(uint8_t Value) {
  mBytes.push_back(Value);
  return *this;
}

// TPM structures are big-endian, so the high byte goes first: 0x0144 becomes 01 44. U32 and Tpm2b
// rely on this order.
CommandWriter &CommandWriter::U16(uint16_t Value) {
  mBytes.push_back(static_cast<uint8_t>(Value >> 8));
  mBytes.push_back(static_cast<uint8_t>(Value));
  return *this;
}

CommandWriter &CommandWriter::U32(uint32_t Value) {
  U16(static_cast<uint16_t>(Value >> 16));
  return U16(static_cast<uint16_t>(Value));
}

CommandWriter &CommandWriter::Raw(const Bytes &Data) {
  mBytes.insert(mBytes.end(), Data.begin(), Data.end());
  return *this;
}

// The length prefix has 16 bits, so Data must not exceed 65535 bytes.
CommandWriter &CommandWriter::Tpm2b(const Bytes &Data) {
  U16(static_cast<uint16_t>(Data.size()));
  return Raw(Data);
}

// Must follow the handles and precede the parameters. The leading size counts session handle (4),
// empty nonce (2), attributes (1), password length (2) and the password: 9 for an empty password,
// 17 for one of 8 bytes.
CommandWriter &CommandWriter::PasswordSession(const Bytes &Password) {
  U32(static_cast<uint32_t>(4 + 2 + 1 + 2 + Password.size()));
  U32(kRsPw).U16(0).U8(0);
  return Tpm2b(Password);
}

// Patches the size into a copy, so the writer itself keeps its placeholder. A writer that is no
// command has no header, and its bytes are returned as they are.
Bytes CommandWriter::Finish() const {
  Bytes Out = mBytes;
  if (!mCommand) return Out;
  const uint32_t Size = static_cast<uint32_t>(Out.size());
  Out[2] = static_cast<uint8_t>(Size >> 24);
  Out[3] = static_cast<uint8_t>(Size >> 16);
  Out[4] = static_cast<uint8_t>(Size >> 8);
  Out[5] = static_cast<uint8_t>(Size);
  return Out;
}

ResponseReader::ResponseReader(const Bytes &Response) : mBytes(Response) {
  mTag = U16();
  mSize = U32();
  mCode = U32();
}

// Moves past the output handles, then past the parameter size, which exists only in a response
// tagged with sessions. Call it once per response, since each call consumes bytes again.
ResponseReader &ResponseReader::Parameters(unsigned HandlesOut) {
  for (unsigned I = 0; I < HandlesOut; I++) U32();
  if (mTag == kStSessions) U32();
  return *this;
}

// The first failure is sticky: later reads also fail and return zero or empty, so callers may read
// several fields and test Ok() once. Subtracting mPos, which never exceeds the size, avoids the
// overflow that mPos + Length could have.
bool ResponseReader::Take(size_t Length) {
  if (!mOk || Length > mBytes.size() - mPos) {
    mOk = false;
    return false;
  }
  return true;
}

uint8_t ResponseReader::U8() {
  if (!Take(1)) return 0;
  return mBytes[mPos++];
}

uint16_t ResponseReader::U16() {
  if (!Take(2)) return 0;
  uint16_t V = static_cast<uint16_t>((mBytes[mPos] << 8) | mBytes[mPos + 1]);
  mPos += 2;
  return V;
}

uint32_t ResponseReader::U32() {
  uint32_t Hi = U16();
  uint32_t Lo = U16();
  // If only the low half is missing, the high half already read is dropped and the result is 0.
  return mOk ? (Hi << 16) | Lo : 0;
}

Bytes ResponseReader::Raw(size_t Length) {
  if (!Take(Length)) return {};
  Bytes Out(mBytes.begin() + static_cast<std::ptrdiff_t>(mPos),
            mBytes.begin() + static_cast<std::ptrdiff_t>(mPos + Length));
  mPos += Length;
  return Out;
}

Bytes ResponseReader::Tpm2b() {
  uint16_t Size = U16();
  return Raw(Size);
}

// The code sits at bytes 6 to 9, after the tag (2) and size (4). A response too short for a header
// yields a nonzero code, so callers that test for 0 treat it as a failure.
uint32_t ResponseCode(const Bytes &Response) {
  if (Response.size() < kHeaderSize) return kRcFailure;
  return (uint32_t(Response[6]) << 24) | (uint32_t(Response[7]) << 16) | (uint32_t(Response[8]) << 8) |
         Response[9];
}

}  // namespace emu::tpm
