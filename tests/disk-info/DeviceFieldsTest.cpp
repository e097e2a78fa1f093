// SPDX-License-Identifier: BSD-2-Clause-Patent
// Dravik's field mappings as tables of cases, called directly: rotation-rate
// and form-factor codes, ATA texts and capacity, SCSI serial trimming.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceCodes.h"
#include "Library/DebugLib.h"
#include "Emulator/DiskInfoDevice.h"
#include "Emulator/Platform.h"
#include "sata/AtaIdentify.h"
#include "sata/DiskInterfaceKind.h"
#include "scsi/ScsiInquiryText.h"

namespace {

struct RotationCase {
  uint16_t Rate;
  uint16_t Code;
};
// gtest finds PrintTo through the argument's namespace and uses it in failure messages, where it
// would otherwise dump the struct's raw bytes.
void PrintTo(const RotationCase &C, std::ostream *Os) { *Os << C.Rate << " rpm"; }

class RotationCode : public ::testing::TestWithParam<RotationCase> {};

TEST_P(RotationCode, MapsTheReportedRate) { EXPECT_EQ(GetParam().Code, RotationCodeFromRate(GetParam().Rate)); }

INSTANTIATE_TEST_SUITE_P(Table, RotationCode,
                         ::testing::Values(RotationCase{1, 0x0501}, RotationCase{5400, 0x0000},
                                           RotationCase{7200, 0x0100}, RotationCase{10000, 0x0200},
                                           RotationCase{10025, 0x0300}, RotationCase{10500, 0x0600},
                                           RotationCase{15000, 0x0400}, RotationCase{0, 0xFFFF},
                                           RotationCase{2, 0xFFFF}, RotationCase{5900, 0xFFFF},
                                           RotationCase{7201, 0xFFFF}, RotationCase{0xFFFF, 0xFFFF}),
                         [](const auto &Info) { return "Rpm" + std::to_string(Info.param.Rate); });

// Pins the layout in memory and not just the number: 0x0501 is stored low byte first, as 01 05 on
// a little-endian machine.
TEST(RotationCode, StoresNonRotatingAsBytes01Then05) {
  uint16_t Code = RotationCodeFromRate(1);
  uint8_t Bytes[2];
  std::memcpy(Bytes, &Code, 2);
  EXPECT_EQ(0x01, Bytes[0]);
  EXPECT_EQ(0x05, Bytes[1]);
}

TEST(FormFactorCode, MapsEveryNominalValue) {
  // Nominal form factor -> code; -1: the field is not written.
  const int Expected[16] = {0xFF, -1, 1, 0, -1, -1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (uint8_t Nominal = 0; Nominal < 16; ++Nominal) {
    // 0x5A is no code in the table, so finding it afterwards proves that an unsupported value left
    // the output alone.
    UINT8 Code = 0x5A;
    EFI_STATUS Status = FormFactorCodeFromNominal(Nominal, &Code);
    if (Expected[Nominal] < 0) {
      EXPECT_EQ(EFI_UNSUPPORTED, Status) << int(Nominal);
      EXPECT_EQ(0x5A, Code) << "written for " << int(Nominal);
    } else {
      EXPECT_EQ(EFI_SUCCESS, Status) << int(Nominal);
      EXPECT_EQ(Expected[Nominal], Code) << int(Nominal);
    }
  }
  // 0xF2 masked with 0x0F is 2, so the result must equal Expected[2], which is 1.
  UINT8 Code = 0;
  // Only bits 3..0 are the form factor.
  EXPECT_EQ(EFI_SUCCESS, FormFactorCodeFromNominal(0xF2, &Code));
  EXPECT_EQ(1, Code);
}

struct SerialCase {
  // Also becomes the test's name suffix, so it must be unique within the table and hold only
  // letters, digits and underscores.
  const char *Name;
  std::string In;   // 20 bytes
  std::string Out;  // 20 bytes
};
void PrintTo(const SerialCase &C, std::ostream *Os) { *Os << C.Name; }

class SerialTrim : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialTrim, RemovesOnlyLeadingBlanks) {
  // The extra byte is a terminator behind the 20-byte field; the last check shows that shifting
  // the text leaves it zero.
  CHAR8 Serial[21] = {};
  ASSERT_EQ(20u, GetParam().In.size());
  std::memcpy(Serial, GetParam().In.data(), 20);
  EXPECT_EQ(EFI_SUCCESS, TrimSerialLeadingBlanks(Serial));
  EXPECT_EQ(GetParam().Out, std::string(Serial, 20));
  EXPECT_EQ(0, Serial[20]);
}

// Trimming moves the text left and fills the freed end with zeros: three leading blanks become
// three trailing zeros, while the eleven blanks after the text stay. A serial of blanks only is
// left unchanged. The zeros are appended as counted strings because a plain literal would end at
// its first zero.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialTrim,
    ::testing::Values(
        SerialCase{"ThreeLeadingElevenTrailing", "   AB12CD           ", std::string("AB12CD           ") + std::string(3, '\0')},
        SerialCase{"NoLeadingBlank", "ZC1A2B3C            ", "ZC1A2B3C            "},
        SerialCase{"AllBlanksStay", std::string(20, ' '), std::string(20, ' ')},
        SerialCase{"NineteenBlanks", std::string(19, ' ') + "Z", "Z" + std::string(19, '\0')},
        SerialCase{"OneBlank", " 1234567890123456789", "1234567890123456789" + std::string(1, '\0')},
        SerialCase{"ShortSerialWithZeros", std::string("  AB") + std::string(16, '\0'), std::string("AB") + std::string(18, '\0')},
        SerialCase{"InnerBlanksStay", "  A B C             ", std::string("A B C             ") + std::string(2, '\0')}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The ATA texts and the capacity log, so they need a platform to log to.
class AtaFields : public ::testing::Test {
 protected:
  emu::Platform P;
  // gtest builds a new fixture object for each test, so words set here by one test do not carry
  // over to the next.
  emu::AtaIdentifyData Id;
};

struct AtaTextCase {
  const char *Name;
  // Position and size count 16-bit words, so Expected must be Words * 2 bytes long.
  size_t FirstWord;
  size_t Words;
  std::string Text;      // as the device holds it
  std::string Expected;  // the copied bytes
};
void PrintTo(const AtaTextCase &C, std::ostream *Os) { *Os << C.Name; }

// AtaFields already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AtaText : public AtaFields, public ::testing::WithParamInterface<AtaTextCase> {};

TEST_P(AtaText, ExchangesTheBytesOfEachWordAndKeepsBlanks) {
  const AtaTextCase &C = GetParam();
  Id.SetText(C.FirstWord, C.Words, C.Text);
  // The filler makes a skipped byte visible. The buffer has no room for a terminator, so the copy
  // must write exactly Words * 2 bytes.
  std::string Out(C.Words * 2, '?');
  EXPECT_EQ(EFI_SUCCESS, CopyAtaText(Out.data(), Id.Bytes().data(), C.FirstWord, C.Words));
  EXPECT_EQ(C.Expected, Out);
}

// Short texts come out padded to the full field: the seven characters of 01.01A1 in four words
// give eight bytes, the last one a blank.
INSTANTIATE_TEST_SUITE_P(
    Table, AtaText,
    ::testing::Values(AtaTextCase{"ModelPaddedWithBlanks", 27, 20, "WDC WD10EZEX-08WN4A0",
                                  "WDC WD10EZEX-08WN4A0                    "},
                      AtaTextCase{"SerialWithLeadingBlanks", 10, 10, "      WD-WCC6Y3KX", "      WD-WCC6Y3KX   "},
                      AtaTextCase{"OddLengthFirmware", 23, 4, "01.01A1", "01.01A1 "},
                      AtaTextCase{"FullSerial", 10, 10, "S3Z9NB0K123456789012", "S3Z9NB0K123456789012"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Sets the word directly instead of through SetText, so a matching mistake in the helper's
// exchange and the driver's cannot cancel out. On a little-endian machine 0x4142 lies in memory as
// 42 41 and must be copied as 41 42.
TEST_F(AtaFields, SwapsRawWordsHighByteFirst) {
  Id.SetWord(10, 0x4142);  // 'A' in the high byte
  char Out[2];
  ASSERT_EQ(EFI_SUCCESS, CopyAtaText(Out, Id.Bytes().data(), 10, 1));
  EXPECT_EQ('A', Out[0]);
  EXPECT_EQ('B', Out[1]);
}

// Identify data has 256 words. The first call starts inside and would run to word 258; the second
// starts beyond the end, so its length of one word does not help.
TEST_F(AtaFields, RefusesATextPastTheData) {
  char Out[8] = {};
  EXPECT_EQ(EFI_INVALID_PARAMETER, CopyAtaText(Out, Id.Bytes().data(), 254, 4));
  EXPECT_EQ(EFI_INVALID_PARAMETER, CopyAtaText(Out, Id.Bytes().data(), 300, 1));
}

TEST_F(AtaFields, FillsTheFourTextsWithAnEmptyVendor) {
  Id.Model("ST2000DM008-2FR102").Firmware("0001").Serial("  ZFL1ABCD");
  DiskEntry Entry{};
  // Filled beforehand so that the empty vendor must come from FillAtaTexts and not from the zeroed
  // entry.
  std::memset(Entry.VendorName, 'x', sizeof Entry.VendorName - 1);
  ASSERT_EQ(EFI_SUCCESS, FillAtaTexts(Id.Bytes().data(), &Entry));
  // The model's 18 characters and 22 blanks fill 40 bytes, and byte 41 is the terminator. The
  // serial keeps its leading blanks here, since trimming is a separate call.
  EXPECT_EQ(std::string("ST2000DM008-2FR102") + std::string(22, ' ') + '\0', std::string(Entry.ModelName, 41));
  EXPECT_EQ(std::string("0001    ") + std::string(9, '\0'), std::string(Entry.FirmwareVersion, 17));
  EXPECT_EQ(std::string("  ZFL1ABCD          ") + '\0', std::string(Entry.SerialNumber, 21));
  EXPECT_EQ('\0', Entry.VendorName[0]);
  const std::vector<std::string> Lines = {"ModelName = ST2000DM008-2FR102" + std::string(22, ' ') + "\n",
                                          "FirmwareVersion = 0001    \n", "SerialNumber =   ZFL1ABCD          \n",
                                          "VendorName = \n"};
  // Checked with ASSERT because the loop indexes the log by Lines' size. The order of the four
  // messages is part of the expectation.
  ASSERT_EQ(Lines.size(), P.Log().size());
  for (size_t I = 0; I < Lines.size(); ++I) {
    EXPECT_EQ(Lines[I], P.Log()[I].Text);
    EXPECT_EQ(DEBUG_INFO, P.Log()[I].Level);
  }
}

struct CapacityCase {
  const char *Name;
  uint64_t Sectors;
  bool Lba48;
  uint16_t Config;
  // In units of 10^9 bytes, rounded down.
  uint64_t RawCapacity;
};
void PrintTo(const CapacityCase &C, std::ostream *Os) { *Os << C.Name; }

class AtaCapacity : public AtaFields, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(AtaCapacity, CountsDecimalGigabytesOf512ByteSectors) {
  const CapacityCase &C = GetParam();
  Id.Sectors(C.Sectors, C.Lba48).SetWord(0, C.Config);
  Id.SetWord(117, 0x1000).SetWord(118, 0);  // a 4 KiB logical sector does not change the result
  EXPECT_EQ(C.RawCapacity, AtaRawCapacity(Id.Bytes().data()));
}

// The expected values follow from dividing by 1000, multiplying by 512, then dividing by 1000000,
// each step rounding down. For 1953525168 sectors that is 1953525, then 1000204800, then 1000.
// With 1953125 sectors, multiplying first would give 1 instead of 0. The NotAnAtaDevice row
// repeats the first row's count, so only bit 15 of word 0 turns its result into 0.
INSTANTIATE_TEST_SUITE_P(
    Table, AtaCapacity,
    ::testing::Values(CapacityCase{"OneTerabyte48Bit", 1953525168, true, 0x0040, 1000},
                      CapacityCase{"Largest28Bit", 268435455, false, 0x0040, 137},
                      CapacityCase{"EightTerabytes48Bit", 15628053168ull, true, 0x0040, 8001},
                      CapacityCase{"Words100To103Ignored28Bit", 1953525168, false, 0x0040, 137},
                      CapacityCase{"NotAnAtaDevice", 1953525168, true, 0x8040, 0},
                      CapacityCase{"Empty", 0, false, 0, 0},
                      // Thousands of sectors first: 1953 x 512 is under a million.
                      CapacityCase{"DividesByAThousandFirst48Bit", 1953125, true, 0x0040, 0},
                      CapacityCase{"Largest48BitCountDoesNotOverflow", 0xFFFFFFFFFFFFull, true, 0, 144115188}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// A GUID from its registry form, typed here rather than taken from the
// driver's own constants.
EFI_GUID GuidOf(const char *Text) {
  unsigned A, B, C, D[8];
  // Eleven conversions are three leading groups and eight single bytes; fewer means a mistyped
  // GUID. The fourth group supplies the first two bytes of Data4, so AF17 becomes AF, 17.
  EXPECT_EQ(11, std::sscanf(Text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &A, &B, &C, &D[0], &D[1], &D[2], &D[3],
                            &D[4], &D[5], &D[6], &D[7]));
  EFI_GUID G;
  G.Data1 = A;
  G.Data2 = static_cast<UINT16>(B);
  G.Data3 = static_cast<UINT16>(C);
  for (int I = 0; I < 8; ++I) G.Data4[I] = static_cast<UINT8>(D[I]);
  return G;
}

struct InterfaceCase {
  const char *Guid;
  UINT8 Kind;
};
void PrintTo(const InterfaceCase &C, std::ostream *Os) { *Os << C.Guid; }

class InterfaceKind : public ::testing::TestWithParam<InterfaceCase> {};

TEST_P(InterfaceKind, NamesTheInterfaceByItsGuid) {
  const EFI_GUID Guid = GuidOf(GetParam().Guid);
  EXPECT_EQ(GetParam().Kind, DiskInterfaceKind(&Guid));
}

INSTANTIATE_TEST_SUITE_P(Table, InterfaceKind,
                         ::testing::Values(InterfaceCase{"5E948FE3-26D3-42B5-AF17-610287188DEC", 0x09},
                                           InterfaceCase{"08F74BAA-EA36-41D9-9521-21A70F8780BC", 0x07},
                                           InterfaceCase{"CB871572-C11A-47B5-B492-675EAFA77727", 0x0B},
                                           InterfaceCase{"9E498932-4ABC-45AF-A34D-0247787BE7C6", 0x08},
                                           InterfaceCase{"3AB14680-5D3F-4A4D-BCDC-CC380018C7F7", 0x05},
                                           InterfaceCase{"4B3029CC-6B98-47FB-BC96-76DCB80441F0", 0x0A},
                                           // IDE but for its last byte, and no GUID at all
                                           InterfaceCase{"5E948FE3-26D3-42B5-AF17-610287188DED", 0xFF},
                                           InterfaceCase{"00000000-0000-0000-0000-000000000000", 0xFF}),
                         [](const auto &Info) {
                           std::string Name = Info.param.Guid;  // a test name takes no dashes
                           for (char &C : Name) C = C == '-' ? '_' : C;
                           return Name;
                         });

}  // namespace
