// SPDX-License-Identifier: BSD-2-Clause-Patent
// The records' text input: hex (through the tools' one grammar) as
// RecordError, dump files, and the names of TPM response codes for messages.
#include <algorithm>
#include <cstdio>

#include "RunRecords.h"
#include "ToolFiles.h"

namespace records {

namespace {

// A record dump: the largest record is 782 bytes, under 5 KiB even as hex
// text with "0x" and a separator for every byte; 64 KiB takes any layout.
constexpr size_t kMaxDumpFileBytes = 64u << 10;

// Turns outside text and numbers into what the record code works with: hex text into bytes or a
// digest, a dump file into record bytes, and a TPM response code into its name. ReadDumpFile and
// ParseDigest both go through ParseHex, so malformed hex surfaces as a RecordError whichever way
// it came in. The two constant tables serve TpmResponseCodeName, which picks one by the code's
// format bit and searches it in order.
struct CodeName {
  uint32_t Code;
  const char *Name;
};

// Format-zero codes (TPM_RC_VER1 + n) and warnings (TPM_RC_WARN + n).
constexpr CodeName kFormatZero[] = {
    {0x000, "TPM_RC_SUCCESS"},          {0x01E, "TPM_RC_BAD_TAG"},
    {0x100, "TPM_RC_INITIALIZE"},       {0x101, "TPM_RC_FAILURE"},
    {0x103, "TPM_RC_SEQUENCE"},         {0x10B, "TPM_RC_PRIVATE"},
    {0x119, "TPM_RC_HMAC"},             {0x120, "TPM_RC_DISABLED"},
    {0x121, "TPM_RC_EXCLUSIVE"},        {0x124, "TPM_RC_AUTH_TYPE"},
    {0x125, "TPM_RC_AUTH_MISSING"},     {0x126, "TPM_RC_POLICY"},
    {0x127, "TPM_RC_PCR"},              {0x128, "TPM_RC_PCR_CHANGED"},
    {0x12D, "TPM_RC_UPGRADE"},          {0x12E, "TPM_RC_TOO_MANY_CONTEXTS"},
    {0x12F, "TPM_RC_AUTH_UNAVAILABLE"}, {0x130, "TPM_RC_REBOOT"},
    {0x131, "TPM_RC_UNBALANCED"},       {0x142, "TPM_RC_COMMAND_SIZE"},
    {0x143, "TPM_RC_COMMAND_CODE"},     {0x144, "TPM_RC_AUTHSIZE"},
    {0x145, "TPM_RC_AUTH_CONTEXT"},     {0x146, "TPM_RC_NV_RANGE"},
    {0x147, "TPM_RC_NV_SIZE"},          {0x148, "TPM_RC_NV_LOCKED"},
    {0x149, "TPM_RC_NV_AUTHORIZATION"}, {0x14A, "TPM_RC_NV_UNINITIALIZED"},
    {0x14B, "TPM_RC_NV_SPACE"},         {0x14C, "TPM_RC_NV_DEFINED"},
    {0x150, "TPM_RC_BAD_CONTEXT"},      {0x151, "TPM_RC_CPHASH"},
    {0x152, "TPM_RC_PARENT"},           {0x153, "TPM_RC_NEEDS_TEST"},
    {0x154, "TPM_RC_NO_RESULT"},        {0x155, "TPM_RC_SENSITIVE"},
    {0x901, "TPM_RC_CONTEXT_GAP"},      {0x902, "TPM_RC_OBJECT_MEMORY"},
    {0x903, "TPM_RC_SESSION_MEMORY"},   {0x904, "TPM_RC_MEMORY"},
    {0x905, "TPM_RC_SESSION_HANDLES"},  {0x906, "TPM_RC_OBJECT_HANDLES"},
    {0x907, "TPM_RC_LOCALITY"},         {0x908, "TPM_RC_YIELDED"},
    {0x909, "TPM_RC_CANCELED"},         {0x90A, "TPM_RC_TESTING"},
    {0x920, "TPM_RC_NV_RATE"},          {0x921, "TPM_RC_LOCKOUT"},
    {0x922, "TPM_RC_RETRY"},            {0x923, "TPM_RC_NV_UNAVAILABLE"},
};

// Format-one codes (TPM_RC_FMT1 + n), without their handle, parameter or
// session number.
constexpr CodeName kFormatOne[] = {
    {0x081, "TPM_RC_ASYMMETRIC"}, {0x082, "TPM_RC_ATTRIBUTES"},    {0x083, "TPM_RC_HASH"},
    {0x084, "TPM_RC_VALUE"},      {0x085, "TPM_RC_HIERARCHY"},     {0x087, "TPM_RC_KEY_SIZE"},
    {0x088, "TPM_RC_MGF"},        {0x089, "TPM_RC_MODE"},          {0x08A, "TPM_RC_TYPE"},
    {0x08B, "TPM_RC_HANDLE"},     {0x08C, "TPM_RC_KDF"},           {0x08D, "TPM_RC_RANGE"},
    {0x08E, "TPM_RC_AUTH_FAIL"},  {0x08F, "TPM_RC_NONCE"},         {0x090, "TPM_RC_PP"},
    {0x092, "TPM_RC_SCHEME"},     {0x095, "TPM_RC_SIZE"},          {0x096, "TPM_RC_SYMMETRIC"},
    {0x097, "TPM_RC_TAG"},        {0x098, "TPM_RC_SELECTOR"},      {0x09A, "TPM_RC_INSUFFICIENT"},
    {0x09B, "TPM_RC_SIGNATURE"},  {0x09C, "TPM_RC_KEY"},           {0x09D, "TPM_RC_POLICY_FAIL"},
    {0x09F, "TPM_RC_INTEGRITY"},  {0x0A0, "TPM_RC_TICKET"},        {0x0A1, "TPM_RC_RESERVED_BITS"},
    {0x0A2, "TPM_RC_BAD_AUTH"},   {0x0A3, "TPM_RC_EXPIRED"},       {0x0A4, "TPM_RC_POLICY_CC"},
    {0x0A5, "TPM_RC_BINDING"},    {0x0A6, "TPM_RC_CURVE"},         {0x0A7, "TPM_RC_ECC_POINT"},
};

}  // namespace

Bytes ParseHex(const std::string &Text) {
  Bytes Out;
  std::string Problem;
  // The shared parser reports failure by its return value and a reason; this turns that into the
  // exception callers expect.
  if (!tooltext::ParseHex(Text, &Out, &Problem)) throw RecordError("hex text: " + Problem);
  return Out;
}

Digest ParseDigest(const std::string &Text) {
  Bytes Parsed = ParseHex(Text);
  // Must precede the copy, which writes every parsed byte into a fixed 32-byte array; a shorter
  // input would leave part of the digest unset.
  if (Parsed.size() != 32) {
    throw RecordError("digest: " + std::to_string(Parsed.size()) + " bytes of hex, a digest is 32 bytes (64 digits)");
  }
  Digest Out;
  std::copy(Parsed.begin(), Parsed.end(), Out.begin());
  return Out;
}

Bytes ReadDumpFile(const std::string &Path) {
  Bytes Raw;
  try {
    Raw = toolfiles::ReadRegularFile(Path, kMaxDumpFileBytes, "record file");
  } catch (const toolfiles::FileError &Error) {
    throw RecordError(Path + ": " + Error.Reason());
  }
  bool Text = !Raw.empty() && std::all_of(Raw.begin(), Raw.end(), [](uint8_t B) {
    return tooltext::HexDigitValue(static_cast<char>(B)) >= 0 || tooltext::IsHexSeparator(static_cast<char>(B)) ||
           B == 'x' || B == 'X';
  });
  if (!Text) return Raw;
  try {
    return ParseHex(std::string(Raw.begin(), Raw.end()));
  } catch (const RecordError &Error) {
    throw RecordError(Path + ": " + Error.what());
  }
}

std::string TpmResponseCodeName(uint32_t ResponseCode) {
  char Buffer[64];
  // Bit 7 marks a format-one code, which packs a number and its kind around the error; other codes
  // are compared whole.
  if (ResponseCode & 0x080) {
    // Keeps the six error bits and the format bit, which is how the table stores its codes. For
    // 0x2C4 this gives 0x084, TPM_RC_VALUE.
    uint32_t Base = 0x080 | (ResponseCode & 0x03F);
    for (const CodeName &Entry : kFormatOne) {
      if (Entry.Code != Base) continue;
      std::string Name = Entry.Name;
      unsigned Number = (ResponseCode >> 8) & 0xF;
      // Bit 6 means a parameter, whose number uses all four bits, so it must be tested before the
      // session bit. 0x2C4 gives "TPM_RC_VALUE + P2".
      if (ResponseCode & 0x040) {
        Name += " + P" + std::to_string(Number);
      } else if (Number & 0x8) {
        Name += " + S" + std::to_string(Number & 0x7);
      } else if (Number != 0) {
        Name += " + H" + std::to_string(Number);
      }
      return Name;
    }
  } else {
    for (const CodeName &Entry : kFormatZero) {
      if (Entry.Code == ResponseCode) return Entry.Name;
    }
  }
  // Reached when neither table has the code; the full value is printed, number bits included. The
  // longest result, 23 characters, fits the buffer.
  std::snprintf(Buffer, sizeof(Buffer), "TPM response 0x%x", ResponseCode);
  return Buffer;
}

}  // namespace records
