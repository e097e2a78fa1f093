// SPDX-License-Identifier: BSD-2-Clause-Patent
// The formatter: the conversions and widths the drivers log with, the buffer
// bound, and the status names of "%r".
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Library/PrintLib.h"

namespace {

using Formatter = std::function<UINTN(CHAR8 *, UINTN)>;

// Formats into a roomy buffer and checks that the count matches the text.
std::string Format(const Formatter &Fn) {
  CHAR8 Buffer[256];
  std::memset(Buffer, 0x7E, sizeof(Buffer));
  UINTN Count = Fn(Buffer, sizeof(Buffer));
  EXPECT_EQ(Count, std::strlen(Buffer));
  return std::string(Buffer);
}

struct FormatCase {
  const char *Name;
  Formatter Fn;
  const char *Expected;
};

const CHAR16 mWide[] = u"Wide";

const FormatCase mFormatCases[] = {
    {"plain text", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "TpmNv4 Tpm2NvWrite\r\n"); }, "TpmNv4 Tpm2NvWrite\r\n"},
    {"%a", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "SerialNumber = %a\n", "ZA1B2C3D"); }, "SerialNumber = ZA1B2C3D\n"},
    {"%a NULL", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "[%a]", (const CHAR8 *)nullptr); }, "[<null string>]"},
    {"%a precision", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%.4a|", "VENDORXX"); }, "VEND|"},
    {"%5a right", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "[%5a]", "ab"); }, "[   ab]"},
    {"%-5a left", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "[%-5a]", "ab"); }, "[ab   ]"},
    {"%s wide", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%s!", mWide); }, "Wide!"},
    {"%s NULL", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "[%s]", (const CHAR16 *)nullptr); }, "[<null string>]"},
    {"%c", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%c%c", 'o', 'k'); }, "ok"},
    {"%d", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "DiskCount=%d, Size=%d\n", 3, 81); }, "DiskCount=3, Size=81\n"},
    {"%d negative", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%d", -42); }, "-42"},
    {"%d INT32 min", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%d", INT_MIN); }, "-2147483648"},
    {"%d of a byte", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "S%d", (UINT8)255); }, "S255"},
    {"%i", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%i", -7); }, "-7"},
    {"%u", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%u", 0xFFFFFFFFu); }, "4294967295"},
    {"%-5d", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "[%-5d]", 42); }, "[42   ]"},
    {"%5d", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "[%5d]", -42); }, "[  -42]"},
    {"%05d negative", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "[%05d]", -42); }, "[-0042]"},
    {"%+d", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%+d", 5); }, "+5"},
    {"% d", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "% d", 5); }, " 5"},
    {"%,d", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%,d", -1234567); }, "-1,234,567"},
    {"%*d", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "[%*d]", 4, 7); }, "[   7]"},
    {"%-*d", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "[%*d]", -4, 7); }, "[7   ]"},
    {"%.*d negative precision", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "[%.*d]", -3, 7); }, "[7]"},
    {"%lld", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "RawCapacity = %lldGb\n", (INT64)1800); }, "RawCapacity = 1800Gb\n"},
    {"%lld 64-bit", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%lld", (INT64)LLONG_MIN); }, "-9223372036854775808"},
    {"%ld 64-bit", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%ld", (INT64)-5000000000LL); }, "-5000000000"},
    {"%x lower digits", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "ManufacturerID = %x\n", 0x49424D00u); }, "ManufacturerID = 49424d00\n"},
    {"%x no padding", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "responseCode - %x\n", 0x14Au); }, "responseCode - 14a\n"},
    {"%x of 32 bits only", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%x %d", 0xDEADBEEFu, 9); }, "deadbeef 9"},
    {"%08x", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "Response Code error! 0x%08x\r\n", 0x9A2u); }, "Response Code error! 0x000009a2\r\n"},
    {"%X", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "Pass Thru Handle = %X\n", 0u); }, "Pass Thru Handle = 0\n"},
    {"%X 32-bit", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%X", 0x80001000u); }, "80001000"},
    {"%8X pads zeros", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%8X", 0xABu); }, "000000AB"},
    {"%-8X stays left", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "[%-4X]", 0xABu); }, "[AB  ]"},
    {"%02X", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%02X %02X ", 0x0Fu, 0xE3u); }, "0F E3 "},
    {"%02X wider value", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%02X", 0x1234u); }, "1234"},
    {"%lx", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "Location=%lx\n", 0x100000003ULL); }, "Location=100000003\n"},
    {"%llx", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%llx", 0xFFFFFFFFFFFFFFFFULL); }, "ffffffffffffffff"},
    {"%p", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%p", (void *)0x12AB); }, "00000000000012AB"},
    {"%p NULL is no status", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%p", (void *)nullptr); }, "0000000000000000"},
    {"%p takes no precision", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%.3p", (void *)0x12AB); }, "00000000000012AB"},
    {"%%", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "100%% %d", 1); }, "100% 1"},
    {"%r", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "Tpm2PcrWrite %r\n", EFI_NOT_FOUND); }, "Tpm2PcrWrite Not Found\n"},
    {"%r takes no precision", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%.3r", EFI_NOT_FOUND); }, "Not Found"},
    {"%r then %d", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%r, HandleCount=%d\n", EFI_SUCCESS, 0); }, "Success, HandleCount=0\n"},
    {"%r unknown", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%r", (EFI_STATUS)0x8000000000000063ULL); }, "8000000000000063"},
    {"%r unknown warning", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%r", (EFI_STATUS)6); }, "0000000000000006"},
    {"unknown conversion", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "%q%d", 3); }, "q3"},
    {"trailing percent", [](CHAR8 *B, UINTN N) { return AsciiSPrint(B, N, "abc%"); }, "abc"},
    {"many arguments", [](CHAR8 *B, UINTN N) {
       return AsciiSPrint(B, N, "%02X %02X | %02X %02X | %a %d %lx %r", 1u, 2u, 3u, 4u, "x", -1, 0x123456789ULL, EFI_TIMEOUT);
     }, "01 02 | 03 04 | x -1 123456789 Time out"},
};

TEST(PrintLib, ConversionsAndWidths) {
  for (const FormatCase &Case : mFormatCases) {
    EXPECT_EQ(Format(Case.Fn), Case.Expected) << Case.Name;
  }
}

// Numeric conversions against the C library for every flag and width
// combination the formatter shares with C. Our %X also zero-pads to its width,
// so it is compared with C's %0X.
TEST(PrintLib, NumbersAgreeWithCLibrary) {
  const char *Flags[] = {"", "-", "0", "+", " ", "-+", "0+", "- "};
  const char *Widths[] = {"", "1", "5", "12", "25"};
  const char *Precisions[] = {"", ".3"};
  const long long Values[] = {0, 1, -1, 9, 10, 255, -4096, 123456789, INT_MAX, INT_MIN, (long long)UINT_MAX,
                              LLONG_MAX, LLONG_MIN, 0x100000000LL};
  for (const char *Flag : Flags) {
    for (const char *Width : Widths) {
      for (const char *Precision : Precisions) {
        for (long long Value : Values) {
          for (const char *Length : {"", "ll"}) {
            for (char Conversion : {'d', 'u', 'x', 'X'}) {
              std::string Spec = std::string("%") + Flag + Width + Precision + Length + Conversion;
              std::string CSpec = std::string("%") + Flag + (Conversion == 'X' ? "0" : "") + Width + Precision + Length +
                                  Conversion;
              char Expected[128];
              CHAR8 Actual[128];
              bool Wide = *Length != '\0';
              if (Wide) {
                std::snprintf(Expected, sizeof(Expected), CSpec.c_str(), Value);
                AsciiSPrint(Actual, sizeof(Actual), Spec.c_str(), Value);
              } else {
                std::snprintf(Expected, sizeof(Expected), CSpec.c_str(), (int)Value);
                AsciiSPrint(Actual, sizeof(Actual), Spec.c_str(), (int)Value);
              }
              ASSERT_STREQ(Actual, Expected) << Spec << " of " << Value;
            }
          }
        }
      }
    }
  }
}

TEST(PrintLib, StatusNames) {
  const struct {
    EFI_STATUS Status;
    const char *Name;
  } Names[] = {
      {EFI_SUCCESS, "Success"},
      {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
      {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
      {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
      {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
      {EFI_WARN_STALE_DATA, "Warning Stale Data"},
      {EFI_LOAD_ERROR, "Load Error"},
      {EFI_INVALID_PARAMETER, "Invalid Parameter"},
      {EFI_UNSUPPORTED, "Unsupported"},
      {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
      {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
      {EFI_NOT_READY, "Not Ready"},
      {EFI_DEVICE_ERROR, "Device Error"},
      {EFI_WRITE_PROTECTED, "Write Protected"},
      {EFI_OUT_OF_RESOURCES, "Out of Resources"},
      {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
      {EFI_VOLUME_FULL, "Volume Full"},
      {EFI_NO_MEDIA, "No Media"},
      {EFI_MEDIA_CHANGED, "Media changed"},
      {EFI_NOT_FOUND, "Not Found"},
      {EFI_ACCESS_DENIED, "Access Denied"},
      {EFI_NO_RESPONSE, "No Response"},
      {EFI_NO_MAPPING, "No mapping"},
      {EFI_TIMEOUT, "Time out"},
      {EFI_NOT_STARTED, "Not started"},
      {EFI_ALREADY_STARTED, "Already started"},
      {EFI_ABORTED, "Aborted"},
      {EFI_ICMP_ERROR, "ICMP Error"},
      {EFI_TFTP_ERROR, "TFTP Error"},
      {EFI_PROTOCOL_ERROR, "Protocol Error"},
      {EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
      {EFI_SECURITY_VIOLATION, "Security Violation"},
      {EFI_CRC_ERROR, "CRC Error"},
      {EFI_END_OF_MEDIA, "End of Media"},
      {EFI_END_OF_FILE, "End of File"},
      {EFI_INVALID_LANGUAGE, "Invalid Language"},
      {EFI_COMPROMISED_DATA, "Compromised Data"},
  };
  for (const auto &Entry : Names) {
    CHAR8 Buffer[64];
    AsciiSPrint(Buffer, sizeof(Buffer), "%r", Entry.Status);
    EXPECT_STREQ(Buffer, Entry.Name) << std::hex << Entry.Status;
  }
  // The gaps in the error numbering (29 and 30) have no name, nor has a code
  // whose low byte alone matches a named one.
  for (EFI_STATUS Unnamed : {EncodeError(29), EncodeError(30), EncodeError(34), EncodeWarning(6), EncodeError(0x181),
                             EncodeWarning(0x81), EncodeError(0x100000001ULL)}) {
    EXPECT_EQ(EfiStatusName(Unnamed), nullptr) << std::hex << Unnamed;
  }
}

// The buffer bound: at most BufferSize - 1 characters and a NUL, and not one
// byte written past BufferSize.
class PrintBound : public ::testing::Test {
 protected:
  static constexpr size_t kRoom = 64;
  void SetUp() override { std::memset(Buffer, 0xCC, sizeof(Buffer)); }
  void ExpectUntouchedFrom(size_t Offset) {
    for (size_t I = Offset; I < kRoom; I++) {
      ASSERT_EQ((unsigned char)Buffer[I], 0xCC) << "byte " << I << " written";
    }
  }
  CHAR8 Buffer[kRoom];
};

TEST_F(PrintBound, SlotTextIsCutAfter31Characters) {
  UINTN Count = AsciiSPrint(Buffer, 32, "S%d %a Mismatch", (UINT8)12, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(Count, 31u);
  EXPECT_STREQ(Buffer, "S12 ABCDEFGHIJKLMNOPQRST Mismat");
  ExpectUntouchedFrom(32);
}

TEST_F(PrintBound, CutInsidePaddingAndNumbers) {
  EXPECT_EQ(AsciiSPrint(Buffer, 6, "%10d", 7), 5u);
  EXPECT_STREQ(Buffer, "     ");
  ExpectUntouchedFrom(6);
  EXPECT_EQ(AsciiSPrint(Buffer, 4, "%d", -123456), 3u);
  EXPECT_STREQ(Buffer, "-12");
  EXPECT_EQ(AsciiSPrint(Buffer, 5, "%r", EFI_NOT_FOUND), 4u);
  EXPECT_STREQ(Buffer, "Not ");
  // A huge width is clamped and cut, not looped over.
  EXPECT_EQ(AsciiSPrint(Buffer, 8, "%999999999999d", 1), 7u);
  ExpectUntouchedFrom(8);
}

TEST_F(PrintBound, SizeOneAndZero) {
  EXPECT_EQ(AsciiSPrint(Buffer, 1, "abc %d", 5), 0u);
  EXPECT_EQ(Buffer[0], '\0');
  ExpectUntouchedFrom(1);

  std::memset(Buffer, 0xCC, sizeof(Buffer));
  EXPECT_EQ(AsciiSPrint(Buffer, 0, "abc %d", 5), 0u);
  ExpectUntouchedFrom(0);
  EXPECT_EQ(AsciiSPrint(nullptr, 16, "abc"), 0u);
}

TEST_F(PrintBound, NullFormatGivesEmptyString) {
  EXPECT_EQ(AsciiSPrint(Buffer, sizeof(Buffer), nullptr), 0u);
  EXPECT_EQ(Buffer[0], '\0');
  ExpectUntouchedFrom(1);
}

TEST(StringLength, AsciiAndWide) {
  EXPECT_EQ(AsciiStrLen("serial"), 6u);
  EXPECT_EQ(AsciiStrLen(nullptr), 0u);
  const CHAR8 Unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(AsciiStrnLenS(Unterminated, sizeof(Unterminated)), 4u);
  EXPECT_EQ(AsciiStrnLenS("ab", 10), 2u);
  EXPECT_EQ(AsciiStrnLenS(nullptr, 10), 0u);
  EXPECT_EQ(StrLen(u"BootOrder"), 9u);
  EXPECT_EQ(StrLen(nullptr), 0u);
}

}  // namespace
