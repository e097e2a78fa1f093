// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every row of the response-code tables, and the error paths of each
// command operation, through the stand-in answering the chosen code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "TpmLayerFixture.h"

using namespace tpmtest;

namespace {

// Writes the code without leading zeros, as the expected log lines need: 0x082 becomes "82" and
// 0x8000014A becomes "8000014a". Sixteen characters leave ample room for the eight digits of a
// 32-bit value and the terminator.
std::string Hex32(uint32_t Code) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%x", Code);  // "%x" in the log lines is lower-case hex
  return Text;
}

// One TPM response code and the status each of a table's two operations must return for it. First
// belongs to the read or define command, Second to the write or undefine command.
struct Row {
  uint32_t Code;
  EFI_STATUS First;
  EFI_STATUS Second;
};

// TPM2_NV_Read, TPM2_NV_Write. 0x101 (TPM_RC_FAILURE) and 0x922 stand for
// "any other".
const Row kNvAccessRows[] = {
    {0x082, EFI_DEVICE_ERROR, EFI_UNSUPPORTED},
    {0x12F, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
    {0x146, EFI_BAD_BUFFER_SIZE, EFI_BAD_BUFFER_SIZE},
    {0x148, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},
    {0x149, EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},
    {0x14A, EFI_NOT_READY, EFI_DEVICE_ERROR},
    {0x14C, EFI_NOT_FOUND, EFI_DEVICE_ERROR},
    {0x184, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
    {0x18B, EFI_NOT_FOUND, EFI_INVALID_PARAMETER},
    {0x284, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
    {0x28B, EFI_NOT_FOUND, EFI_NOT_FOUND},
    {0x982, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
    {0x98E, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
    {0x9A2, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
    {0x101, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
    {0x922, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
    {0x0000014A | 0x80000000, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},  // whole 32-bit compare
};

// TPM2_NV_DefineSpace, TPM2_NV_UndefineSpace.
const Row kNvSpaceRows[] = {
    {0x082, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
    {0x144, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES},
    {0x14B, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
    {0x14C, EFI_SUCCESS, EFI_SUCCESS},
    {0x182, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
    {0x184, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
    {0x1D5, EFI_BAD_BUFFER_SIZE, EFI_BAD_BUFFER_SIZE},
    {0x2C2, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
    {0x2C4, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
    {0x2D5, EFI_BAD_BUFFER_SIZE, EFI_BAD_BUFFER_SIZE},
    {0x101, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
    {0x9A2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
};

// Gives the object an index, an authorization handle and a size before each test. The 308 bytes
// set here match the data buffers the tests hand to Tpm2NvWrite, which takes a pointer and no
// length.
class ResponseCodeTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    Configure(kReferenceIndex, kPlatformHandle, 308);
  }
  void Reset(uint32_t Code) {
    Tcg2.Response = ErrorResponse(Code);
    Tcg2.Submissions.clear();
    Board.ClearLog();
  }
};

}  // namespace

TEST_F(ResponseCodeTest, NvReadAndWriteTranslateEveryRow) {
  const Bytes Data(308, 0x11);
  for (const Row &R : kNvAccessRows) {
    SCOPED_TRACE(Hex32(R.Code));
    Reset(R.Code);
    TPM2B_MAX_NV_BUFFER Out;
    // The fill is a sentinel: both bytes of size hold 0xCC, so an untouched field reads back as
    // 0xCCCC in the check below.
    std::memset(&Out, 0xCC, sizeof Out);
    EXPECT_EQ(Object->Tpm2NvRead(Object, 0, &Out), R.First);
    // Compares the whole log, so an additional line fails the row just as a missing or different
    // one does.
    EXPECT_EQ(Lines(), std::vector<Line>{Error("Tpm2NvRead - responseCode - " + Hex32(R.Code) + "\n")});
    EXPECT_EQ(Out.size, 0xCCCC) << "out is written only on success";

    Reset(R.Code);
    EXPECT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), R.Second);
    EXPECT_EQ(Lines(), std::vector<Line>{Error("Tpm2NvWrite - responseCode - " + Hex32(R.Code) + "\n")});
  }
}

TEST_F(ResponseCodeTest, NvDefineAndUndefineTranslateEveryRow) {
  for (const Row &R : kNvSpaceRows) {
    SCOPED_TRACE(Hex32(R.Code));
    Reset(R.Code);
    EXPECT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), R.First);
    std::vector<Line> Logged = Lines();
    // Must be an ASSERT, because back() on an empty vector is undefined. A failure here ends the
    // test, so the remaining rows are not tried.
    ASSERT_EQ(Logged.size(), 8u);  // seven size lines, then the code
    EXPECT_EQ(Logged.back(), Error("Tpm2NvDefineSpace - responseCode - " + Hex32(R.Code) + "\n"));

    Reset(R.Code);
    EXPECT_EQ(Object->Tpm2NvUnDefineSpace(Object, nullptr), R.Second);
    EXPECT_EQ(Lines(), std::vector<Line>{Error("Tpm2NvUnDefineSpace - responseCode - " + Hex32(R.Code) + "\n")});
  }
}

TEST_F(ResponseCodeTest, SuccessLogsNoResponseCodeLine) {
  Tcg2.Response = SessionsResponse();
  const Bytes Data(308, 0);
  EXPECT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), EFI_SUCCESS);
  EXPECT_EQ(Object->Tpm2NvUnDefineSpace(Object, nullptr), EFI_SUCCESS);
  // No Reset precedes this check, so it also requires that the configuration done in SetUp logs
  // nothing.
  EXPECT_TRUE(Lines().empty());
}

// The codes are ones the NV tables treat differently: 0x14C counts as success for define and
// undefine, and 0x9A2 is an invalid parameter for read and write. Here each must come back as a
// plain device error.
TEST_F(ResponseCodeTest, HierarchyChangeAuthHasNoFinerMapping) {
  TPM2B_AUTH NewAuth{};
  NewAuth.size = 16;
  for (uint32_t Code : {0x9A2u, 0x101u, 0x14Cu}) {
    SCOPED_TRACE(Hex32(Code));
    Reset(Code);
    EXPECT_EQ(Object->HierarchyChangeAuth(Object, kPlatformHandle, nullptr, &NewAuth), EFI_DEVICE_ERROR);
    char Text[64];
    // This message pads the code to eight digits, unlike Hex32: 0x14C appears as 0x0000014c.
    std::snprintf(Text, sizeof Text, "HierarchyChangeAuth: Response Code error! 0x%08x\r\n", Code);
    EXPECT_EQ(Lines(), std::vector<Line>{Error(Text)});
  }
  // An oversized claim is reported first, even with responseCode 0.
  Reset(0);
  // Only the size field in the header claims 148 bytes. The response itself is 19 bytes long: a
  // 10-byte header, a 4-byte parameter size and 5 bytes of authorization.
  Tcg2.Response = WithResponseSize(SessionsResponse(), 148);
  EXPECT_EQ(Object->HierarchyChangeAuth(Object, kPlatformHandle, nullptr, &NewAuth), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Lines(), std::vector<Line>{Error("HierarchyChangeAuth: Response size too large! 148\r\n")});
  // Oversized and a nonzero code: the size is what is reported.
  Reset(0);
  Tcg2.Response = WithResponseSize(ErrorResponse(0x9A2), 148);
  EXPECT_EQ(Object->HierarchyChangeAuth(Object, kPlatformHandle, nullptr, &NewAuth), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Lines(), std::vector<Line>{Error("HierarchyChangeAuth: Response size too large! 148\r\n")});
  Reset(0);
  // One byte less is the largest claim still accepted, so the response code is reached and decides
  // the status.
  Tcg2.Response = WithResponseSize(ErrorResponse(0x9A2), 147);
  EXPECT_EQ(Object->HierarchyChangeAuth(Object, kPlatformHandle, nullptr, &NewAuth), EFI_DEVICE_ERROR);
}

// A failing SubmitCommand is handed back unchanged. Only GetRandom logs it.
TEST_F(ResponseCodeTest, SubmitFailureIsReturnedUnchanged) {
  Tcg2.SubmitStatus = EFI_TIMEOUT;
  TPM2B_MAX_NV_BUFFER Out{};
  const Bytes Data(308, 0);
  TPM2B_AUTH NewAuth{};
  EXPECT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_TIMEOUT);
  EXPECT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), EFI_TIMEOUT);
  EXPECT_EQ(Object->Tpm2NvUnDefineSpace(Object, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(Object->HierarchyChangeAuth(Object, kPlatformHandle, nullptr, &NewAuth), EFI_TIMEOUT);
  EXPECT_TRUE(Lines().empty());
  Board.ClearLog();
  EXPECT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_TIMEOUT);
  // These lines are logged before the command is submitted, which is why they appear although no
  // response arrived.
  EXPECT_EQ(Lines().size(), 7u);  // only the size lines

  Board.ClearLog();
  uint8_t Random[8] = {};
  EXPECT_EQ(Object->Tpm2GetRandom(Object, 8, Random), EFI_TIMEOUT);
  EXPECT_EQ(Lines(), (std::vector<Line>{Info("ManufacturerID = 49424d00\n"),
                                        Error("Tpm2GetRandom TrEEProtocolInstance->SubmitCommand = Time out \n")}));
  // One submission for each of the six operations called above. ClearLog empties the debug log
  // only, so the count runs over the whole test.
  EXPECT_EQ(Tcg2.Submissions.size(), 6u);
}

TEST_F(ResponseCodeTest, GetRandomErrors) {
  uint8_t Out[64];
  // Filled once and never refilled, so the comparison at the end of the test covers every failing
  // call made in between.
  std::memset(Out, 0xCC, sizeof Out);
  const Bytes Untouched(64, 0xCC);

  Reset(0x101);
  EXPECT_EQ(Object->Tpm2GetRandom(Object, 16, Out), EFI_DEVICE_ERROR);
  EXPECT_EQ(Lines(),
            (std::vector<Line>{Info("ManufacturerID = 49424d00\n"),
                               Error("Tpm2GetRandom TrEEProtocolInstance->SubmitCommand Response Code error! = 101 \n")}));

  // Too large: refused before the capability service or the TPM is asked.
  for (uint32_t Count : {65u, 0xFFFFu}) {
    Reset(0);
    // Reset does not touch this record, and the first request above has already added an entry to
    // it.
    Tcg2.CapabilitySizes.clear();
    EXPECT_EQ(Object->Tpm2GetRandom(Object, Count, Out), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Lines(), std::vector<Line>{Error("Tpm2GetRandom Error. Request too large\n")});
    EXPECT_TRUE(Tcg2.CapabilitySizes.empty());
    EXPECT_TRUE(Tcg2.Submissions.empty());
  }

  Reset(0);
  // The capability query comes before the random command, so its failure must be returned as it is
  // with nothing submitted.
  Tcg2.CapabilityStatus = EFI_UNSUPPORTED;
  EXPECT_EQ(Object->Tpm2GetRandom(Object, 16, Out), EFI_UNSUPPORTED);
  EXPECT_EQ(Lines(), std::vector<Line>{Error("TCG get Capability failed. Aborting. ..\n")});
  EXPECT_TRUE(Tcg2.Submissions.empty());
  EXPECT_EQ(Bytes(Out, Out + 64), Untouched);
}
