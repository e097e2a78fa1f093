// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware flavour's debug-print service on the emulated platform: each
// line as a debug status code, in the record EDK II's status-code DebugLib
// sends (MdeModulePkg/Library/PeiDxeDebugLibReportStatusCode), read back at
// the byte offsets a platform's handler reads; nothing without the protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Emulator/Platform.h"
#include "Library/DebugLib.h"
#include "Library/PrintLib.h"
#include "Library/StatusCodeDebugLib.h"
#include "Library/UefiLib.h"
#include "Protocol/StatusCode.h"

namespace {

struct Report {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  EFI_GUID CallerId;
  bool DataAligned;           // the argument slots 8-byte aligned, as handlers need
  std::vector<uint8_t> Data;  // header and Size bytes of data
};

std::vector<Report> &Reports() {
  static std::vector<Report> List;
  return List;
}

EFI_STATUS EFIAPI RecordReport(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                               CONST EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  Report R{Type, Value, Instance, {}, false, {}};
  if (CallerId != nullptr) R.CallerId = *CallerId;
  if (Data != nullptr) {
    const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Data);
    R.Data.assign(Bytes, Bytes + Data->HeaderSize + Data->Size);
    R.DataAligned = (reinterpret_cast<uintptr_t>(Bytes) + 24) % 8 == 0;
  }
  Reports().push_back(R);
  return EFI_SUCCESS;
}

// Corvane's file GUID, as fwvol derives it from the name.
constexpr EFI_GUID kCaller = {0x07A13587, 0xA014, 0x5A33, {0xB7, 0x56, 0x40, 0x89, 0xF8, 0xB2, 0xB9, 0x14}};

uint16_t U16(const std::vector<uint8_t> &B, size_t At) { return uint16_t(B[At] | B[At + 1] << 8); }
uint32_t U32(const std::vector<uint8_t> &B, size_t At) {
  return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}

// The record's format, read as a handler reads it: 4 + 96 bytes past the
// 20-byte header, up to its NUL within the data.
std::string FormatOf(const Report &R) {
  const size_t Start = 20 + 4 + 96;
  std::string Text;
  for (size_t At = Start; At < R.Data.size() && R.Data[At] != 0; At++) Text += char(R.Data[At]);
  return Text;
}

// What a handler prints: the format expanded (no arguments in our records).
std::string Printed(const Report &R) {
  CHAR8 Buffer[1024];
  const std::string Format = FormatOf(R);
  AsciiSPrint(Buffer, sizeof(Buffer), Format.c_str());
  return Buffer;
}

class StatusCodeDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    Reports().clear();
    ASSERT_EQ(UefiLibConstructor(reinterpret_cast<EFI_HANDLE>(0x1000), P.SystemTable()), EFI_SUCCESS);
  }
  void InstallStatusCode() { ASSERT_EQ(P.InstallProtocol(&Handle, gEfiStatusCodeRuntimeProtocolGuid, &Protocol), EFI_SUCCESS); }
  EFI_STATUS Write(UINTN Level, const std::string &Line) {
    return StatusCodeDebugWrite(&kCaller, Level, Line.data(), Line.size());
  }

  emu::Platform P;
  EFI_STATUS_CODE_PROTOCOL Protocol{RecordReport};
  EFI_HANDLE Handle = nullptr;
};

TEST_F(StatusCodeDebug, LineTravelsInEdk2sDebugRecord) {
  InstallStatusCode();
  const std::string Line = "DiskCount=2, Size=54\n";
  ASSERT_EQ(Write(DEBUG_INFO, Line), EFI_SUCCESS);
  ASSERT_EQ(Reports().size(), 1u);
  const Report &R = Reports()[0];
  EXPECT_EQ(R.Type, 0x00000003u);   // EFI_DEBUG_CODE
  EXPECT_EQ(R.Value, 0x03050000u);  // EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED
  EXPECT_EQ(R.Instance, 0u);
  EXPECT_EQ(std::memcmp(&R.CallerId, &kCaller, sizeof kCaller), 0);
  EXPECT_TRUE(R.DataAligned);
  const std::vector<uint8_t> &D = R.Data;
  ASSERT_EQ(D.size(), 20u + 104u + Line.size() + 1);
  EXPECT_EQ(U16(D, 0), 20u);                           // HeaderSize
  EXPECT_EQ(U16(D, 2), 104u + Line.size() + 1);        // Size: padding, level, slots, format and NUL
  const uint8_t DebugGuid[16] = {0x46, 0x92, 0x4E, 0x9A, 0x53, 0xD5, 0xD5, 0x11,
                                 0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9};
  EXPECT_EQ(std::memcmp(&D[4], DebugGuid, 16), 0);      // gEfiStatusCodeDataTypeDebugGuid
  EXPECT_EQ(U32(D, 20), 0x40u);                         // EFI_DEBUG_INFO.ErrorLevel
  EXPECT_EQ(std::vector<uint8_t>(D.begin() + 24, D.begin() + 120), std::vector<uint8_t>(96, 0)) << "no arguments";
  EXPECT_EQ(FormatOf(R), Line);
  // The NUL, then the 4 bytes EDK II's size counts past it.
  EXPECT_EQ(std::vector<uint8_t>(D.end() - 5, D.end()), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(Printed(R), Line);
}

TEST_F(StatusCodeDebug, EachLevelAndEveryPercentSignArriveAsWritten) {
  InstallStatusCode();
  const struct {
    UINTN Level;
    std::string Line;
    std::string Format;
  } Cases[] = {
      {DEBUG_ERROR, "Tpm2PcrWrite Device Error\n", "Tpm2PcrWrite Device Error\n"},
      {DEBUG_WARN, "100% of %d %r\n", "100%% of %%d %%r\n"},
      {DEBUG_INFO | DEBUG_ERROR, "%", "%%"},
      {DEBUG_INFO, "", ""},
  };
  for (const auto &C : Cases) ASSERT_EQ(Write(C.Level, C.Line), EFI_SUCCESS) << C.Line;
  ASSERT_EQ(Reports().size(), std::size(Cases));
  for (size_t I = 0; I < std::size(Cases); I++) {
    SCOPED_TRACE(Cases[I].Line);
    EXPECT_EQ(U32(Reports()[I].Data, 20), uint32_t(Cases[I].Level));
    EXPECT_EQ(FormatOf(Reports()[I]), Cases[I].Format);
    EXPECT_EQ(U16(Reports()[I].Data, 2), 104u + Cases[I].Format.size() + 1);
    EXPECT_EQ(Printed(Reports()[I]), Cases[I].Line);
  }
}

// The format room is EDK II's (416 bytes with the NUL): a line of escaped
// signs is cut before the pair that would not fit, never inside one, and the
// data never exceeds EDK II's largest (0x208 bytes).
TEST_F(StatusCodeDebug, LongEscapedLineIsCutBetweenPairs) {
  InstallStatusCode();
  ASSERT_EQ(Write(DEBUG_INFO, std::string(255, '%')), EFI_SUCCESS);
  ASSERT_EQ(Write(DEBUG_INFO, "x" + std::string(254, '%')), EFI_SUCCESS);
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(FormatOf(Reports()[0]), std::string(414, '%'));
  EXPECT_EQ(Printed(Reports()[0]), std::string(207, '%'));
  EXPECT_EQ(FormatOf(Reports()[1]), "x" + std::string(414, '%'));
  for (const Report &R : Reports()) EXPECT_LE(U16(R.Data, 2), 0x208u);
  // A NUL inside the characters ends the line.
  Reports().clear();
  ASSERT_EQ(StatusCodeDebugWrite(&kCaller, DEBUG_INFO, "ab\0cd", 5), EFI_SUCCESS);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(FormatOf(Reports()[0]), "ab");
  EXPECT_EQ(U16(Reports()[0].Data, 2), 104u + 3u) << "the data ends with the line's NUL";
}

// The driver's own print: the level mask first, then the formatted line in
// a record under the image's caller ID (Corvane's derived file GUID here).
TEST_F(StatusCodeDebug, DebugPrintReportsEachLineItsLevelPasses) {
  InstallStatusCode();
  DEBUG((DEBUG_INFO, "DiskCount=%d, Size=%d\n", 2, 54));
  DEBUG((DEBUG_VERBOSE, "not reported %d\n", 1));
  DEBUG((DEBUG_ERROR, "Tpm2PcrWrite %r\n", EFI_DEVICE_ERROR));
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(FormatOf(Reports()[0]), "DiskCount=2, Size=54\n");
  EXPECT_EQ(U32(Reports()[0].Data, 20), uint32_t(DEBUG_INFO));
  EXPECT_EQ(FormatOf(Reports()[1]), "Tpm2PcrWrite Device Error\n");
  EXPECT_EQ(U32(Reports()[1].Data, 20), uint32_t(DEBUG_ERROR));
  for (const Report &R : Reports()) EXPECT_EQ(std::memcmp(&R.CallerId, &kCaller, sizeof kCaller), 0);
}

// A platform without the protocol gets nothing; once it is installed, the
// next line finds it.
TEST_F(StatusCodeDebug, NothingIsSentWithoutTheProtocol) {
  EXPECT_EQ(Write(DEBUG_ERROR, "lost\n"), EFI_NOT_FOUND);
  EXPECT_TRUE(Reports().empty());
  InstallStatusCode();
  EXPECT_EQ(Write(DEBUG_ERROR, "found\n"), EFI_SUCCESS);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(FormatOf(Reports()[0]), "found\n");
  ASSERT_EQ(P.UninstallProtocol(Handle, gEfiStatusCodeRuntimeProtocolGuid), EFI_SUCCESS);
  EXPECT_EQ(Write(DEBUG_ERROR, "gone\n"), EFI_NOT_FOUND);
  EXPECT_EQ(Reports().size(), 1u);
}

}  // namespace
