// SPDX-License-Identifier: BSD-2-Clause-Patent
// The 107-byte OEM request decoded field by field: a request built byte by
// byte, the texts of every report, requests built by the driver's own
// builder, and what the decoder refuses or flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "RunRecords.h"
// The driver's headers last: they define IN, OUT, CONST and friends.
#include "Corvane/VerifyFailRequest.h"
#include "bmc/ReportVerifyFail.h"

namespace {

using records::Bytes;

// Header, length, then CommonInfo: format, vendor, version text, the two
// bank bitmaps, info byte, zero, CredibleDesc, 16 zero bytes.
Bytes HandBuiltRequest(const std::string &Desc, uint8_t Vendor = 1, const std::string &Version = "7.85") {
  // Bytes 0-7 are the header and bytes 8-9 the length, low byte first: 0x6B, 0x00 is 107, which
  // counts these ten bytes too. CommonInfo starts at offset 10 and takes the remaining 97.
  Bytes R = {0x01, 0x08, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x6B, 0x00};
  R.push_back(0x01);
  R.push_back(0x14);
  R.push_back(Vendor);
  // The version text fills offsets 13-52, padded with zeros. Version must be at most 40
  // characters, since the copy has no bound of its own; a shorter one such as "7.85" ends in a NUL
  // at offset 17.
  Bytes VersionText(40, 0);
  std::copy(Version.begin(), Version.end(), VersionText.begin());
  R.insert(R.end(), VersionText.begin(), VersionText.end());
  R.insert(R.end(), {0x1F, 0x00});  // SupporthashPolicy
  R.insert(R.end(), {0x02, 0x00});  // second bank
  R.push_back(0x5A);                // info byte
  R.push_back(0x00);
  // CredibleDesc fills offsets 59-90, and the tests below patch it by those offsets. Desc may have
  // at most 32 characters, 31 if a terminating NUL is to remain.
  Bytes DescBytes(32, 0);
  std::copy(Desc.begin(), Desc.end(), DescBytes.begin());
  R.insert(R.end(), DescBytes.begin(), DescBytes.end());
  R.insert(R.end(), 16, 0);
  return R;
}

// True when one line contains Part anywhere, so callers can check a value without fixing the label
// or layout around it. An empty list gives false.
bool HasLine(const std::vector<std::string> &Lines, const std::string &Part) {
  return std::any_of(Lines.begin(), Lines.end(), [&](const std::string &L) { return L.find(Part) != std::string::npos; });
}

TEST(RecordsBmcRequest, HandBuiltRequestFieldByField) {
  Bytes Raw = HandBuiltRequest("KEK Verify Fail");
  ASSERT_EQ(Raw.size(), 107u);
  records::BmcRequest R = records::DecodeBmcRequest(Raw);
  EXPECT_EQ(R.Length, 107);
  EXPECT_EQ(R.Format[0], 0x01);
  EXPECT_EQ(R.Format[1], 0x14);
  EXPECT_EQ(R.TpmVendorCode, 1);
  EXPECT_EQ(R.TpmVendor, "NTZ");
  EXPECT_EQ(R.TpmVersion, "7.85");
  EXPECT_EQ(R.SupporthashPolicy, 0x001F);
  EXPECT_EQ(R.SecondBankBitmap, 0x0002);
  EXPECT_EQ(R.TpmInfoByte, 0x5A);
  EXPECT_EQ(R.CredibleDesc, "KEK Verify Fail");
  EXPECT_EQ(R.ReportCode, 2);
  // Code 2 is a fixed text, so no slot is parsed out of it; Slot is filled only for texts that
  // name a disk slot.
  EXPECT_FALSE(R.Slot.has_value());
  EXPECT_TRUE(R.Anomalies.empty());

  std::vector<std::string> Lines = records::BmcRequestLines(R);
  EXPECT_TRUE(HasLine(Lines, "NetFn 0x3C (OEM), LUN 0, command 0x01, 107 bytes"));
  EXPECT_TRUE(HasLine(Lines, "code 2: KEK Verify Fail"));
  EXPECT_TRUE(HasLine(Lines, "1 (NTZ, manufacturer 0x4E545A00)"));
  EXPECT_TRUE(HasLine(Lines, "\"7.85\""));
  EXPECT_TRUE(HasLine(Lines, "0x001F (SHA1 SHA256 SHA384 SHA512 SM3_256)"));
  EXPECT_TRUE(HasLine(Lines, "0x0002 (SHA256)"));
  EXPECT_FALSE(HasLine(Lines, "unexpected"));

  nlohmann::json J = records::BmcRequestJson(R);
  EXPECT_EQ(J["netfn"], 0x3C);
  EXPECT_EQ(J["command"], 0x01);
  EXPECT_EQ(J["report_code"], 2);
  EXPECT_EQ(J["credible_desc"], "KEK Verify Fail");
  EXPECT_EQ(J["tpm_vendor"], "NTZ");
  EXPECT_EQ(J["tpm_version"], "7.85");
  EXPECT_EQ(J["supporthash_policy"], 0x1F);
  // The bitmap is also given as bank names: 0x0002 has only bit 1 set, which is SHA256, just as
  // 0x001F above lists five names for bits 0-4.
  EXPECT_EQ(J["second_bank_banks"], nlohmann::json::array({"SHA256"}));
  EXPECT_TRUE(J["anomalies"].empty());

  // The same request as pasted hex text, with separators and a 0x prefix.
  std::string Hex = "0x" + records::HexString(Raw.data(), 20) + "\n" + records::HexSpaced(Raw.data() + 20, 87);
  // The text breaks after byte 20, inside the version field, so the parser has to join both pieces
  // before it checks the length: 20 + 87 = 107. Comparing Raw shows that no byte was lost or
  // shifted.
  EXPECT_EQ(records::DecodeBmcRequestHex(Hex).Raw, Raw);
}

TEST(RecordsBmcRequest, CredibleDescTellsTheReport) {
  struct Case {
    const char *Text;
    int Code;
    int Slot;  // -1: not a slot text
    const char *Serial;
    const char *Change;
  };
  // Fixed texts must match in full, so "DB Verify Failed" gets code -1 although it begins with a
  // known text. A slot text needs a numeric slot and a known change word; its serial may be empty,
  // as the two spaces in "S0  Lost" show.
  const Case Cases[] = {
      {"SecureBoot Verify Fail", 0, -1, "", ""},
      {"DB Verify Fail", 3, -1, "", ""},
      {"DBx Verify Fail", 4, -1, "", ""},
      {"BootOrder Verify Fail", 7, -1, "", ""},
      {"S2 CCC Mismatch", 5, 2, "CCC", "Mismatch"},
      {"S7 DDD Added", 5, 7, "DDD", "Added"},
      {"S2 BBB Lost", 5, 2, "BBB", "Lost"},
      {"S0  Lost", 5, 0, "", "Lost"},
      // 33 characters cut after 31: the change word is cut short.
      {"S12 ABCDEFGHIJKLMNOPQRST Mismat", 5, 12, "ABCDEFGHIJKLMNOPQRST", "Mismat"},
      {"", -1, -1, "", ""},
      {"DB Verify Failed", -1, -1, "", ""},
      {"S2 CCC Replaced", -1, -1, "", ""},
      // Code 5 with the run's fixed text: the inventory changed, its slots
      // were not compared.
      {"SN Verify Fail", 5, -1, "", ""},
      {"SN Verify Failed", -1, -1, "", ""},
      {"SX CCC Lost", -1, -1, "", ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    records::BmcRequest R = records::DecodeBmcRequest(HandBuiltRequest(C.Text));
    EXPECT_EQ(R.ReportCode, C.Code);
    EXPECT_EQ(R.Slot.has_value(), C.Slot >= 0);
    // Slot is dereferenced only for the slot rows; in the others it is empty.
    if (C.Slot >= 0) {
      EXPECT_EQ(*R.Slot, static_cast<unsigned>(C.Slot));
      EXPECT_EQ(R.SlotSerial, C.Serial);
      EXPECT_EQ(R.SlotChange, C.Change);
    }
    // An unrecognized text is no anomaly in itself: it shows only as code -1.
    EXPECT_TRUE(R.Anomalies.empty());
  }
}

TEST(RecordsBmcRequest, RefusesWrongLengthsAndBadHex) {
  // The sizes include the empty input, the header alone (10), CommonInfo without its header (97 =
  // 107 - 10), one byte either side of the right length, and two requests end to end (214).
  for (size_t Size : {0, 10, 97, 106, 108, 214}) {
    SCOPED_TRACE(Size);
    try {
      records::DecodeBmcRequest(Bytes(Size, 0));
      ADD_FAILURE() << "accepted";
    } catch (const records::RecordError &Error) {
      // The error has to name both the length received and the length expected.
      EXPECT_NE(std::string(Error.what()).find(std::to_string(Size) + " bytes"), std::string::npos) << Error.what();
      EXPECT_NE(std::string(Error.what()).find("107 bytes"), std::string::npos) << Error.what();
    }
  }
  struct BadHex {
    const char *Text;
    const char *Says;
  };
  // Positions count from zero and include separators, so the 'g' in "01 0g" is at 4. "0 1" has an
  // even number of digits, yet is refused because a separator splits the byte.
  for (const BadHex &B : {BadHex{"01 0", "odd number"}, BadHex{"01 0g", "'g' at position 4"},
                          BadHex{"0 1", "lone digit"}}) {
    SCOPED_TRACE(B.Text);
    try {
      records::DecodeBmcRequestHex(B.Text);
      ADD_FAILURE() << "accepted";
    } catch (const records::RecordError &Error) {
      EXPECT_NE(std::string(Error.what()).find(B.Says), std::string::npos) << Error.what();
    }
  }
}

TEST(RecordsBmcRequest, FlagsWhatTheDriverNeverSends) {
  struct Case {
    size_t Offset;
    uint8_t Value;
    const char *Says;
  };
  // Offset counts from the start of the request, while the decoder's messages count from
  // CommonInfo, ten bytes later: offset 58 is reported as "byte 48", and offset 100 falls in
  // "bytes 81-96".
  const Case Cases[] = {
      {1, 0x09, "header"},          {8, 0x6A, "length field 106"},    {11, 0x15, "format bytes"},
      {44, 0x41, "after its terminator"}, {54, 0x20, "above bit 4"}, {58, 0x01, "byte 48"},
      {100, 0x01, "bytes 81-96"},   {80, 'x', "after its fixed text"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Says);
    Bytes Raw = HandBuiltRequest("DB Verify Fail");
    Raw[C.Offset] = C.Value;
    records::BmcRequest R = records::DecodeBmcRequest(Raw);
    // One changed byte must give exactly one anomaly, so a check that also fires on a neighbouring
    // field fails here. The assertion also guards the [0] below.
    ASSERT_EQ(R.Anomalies.size(), 1u);
    EXPECT_NE(R.Anomalies[0].find(C.Says), std::string::npos) << R.Anomalies[0];
    EXPECT_TRUE(HasLine(records::BmcRequestLines(R), "unexpected: "));
  }
  // The message around the data, as the BMC saw it.
  records::BmcRequest Message = records::DecodeBmcMessage(0x3C, 0, 0x02, HandBuiltRequest("DB Verify Fail"));
  ASSERT_EQ(Message.Anomalies.size(), 1u);
  EXPECT_EQ(Message.Anomalies[0], "NetFn 0x3C, LUN 0, command 0x02; the driver sends NetFn 0x3C, LUN 0, command 0x01");
  EXPECT_TRUE(HasLine(records::BmcRequestLines(Message), "NetFn 0x3C (OEM), LUN 0, command 0x02, 107 bytes"));
  EXPECT_TRUE(records::DecodeBmcMessage(0x3C, 0, 0x01, HandBuiltRequest("DB Verify Fail")).Anomalies.empty());

  // So is the run's own code-5 text, and it names the report.
  Bytes Unverified = HandBuiltRequest("SN Verify Fail");
  EXPECT_TRUE(HasLine(records::BmcRequestLines(records::DecodeBmcRequest(Unverified)),
                      "code 5: SN Verify Fail: the disk inventory changed, its slots not compared"));
  EXPECT_EQ(records::BmcRequestJson(records::DecodeBmcRequest(Unverified))["report_code"], 5);
  // CredibleDesc starts at 59 and the text has 14 characters, so its NUL is at 73 and offset 79
  // lies in the tail that must stay zero.
  Unverified[59 + 20] = 'x';
  records::BmcRequest Tail = records::DecodeBmcRequest(Unverified);
  ASSERT_EQ(Tail.Anomalies.size(), 1u);
  EXPECT_NE(Tail.Anomalies[0].find("after its fixed text"), std::string::npos) << Tail.Anomalies[0];

  // A slot text may carry what an earlier, longer text left after its NUL.
  Bytes Raw = HandBuiltRequest("S2 BBB Lost");
  const char Residue[] = "atch";
  // "S2 BBB Lost" has 11 characters, so its NUL is at 59 + 11 and the residue starts right after
  // it. "S2 CCCC Mismatch" would leave just these four letters there.
  std::memcpy(Raw.data() + 59 + 12, Residue, 4);
  records::BmcRequest R = records::DecodeBmcRequest(Raw);
  EXPECT_EQ(R.ReportCode, 5);
  EXPECT_TRUE(R.Anomalies.empty());
  // The residue is tolerated but not hidden: the report still prints its bytes in hex.
  EXPECT_TRUE(HasLine(records::BmcRequestLines(R), "61 74 63 68"));
}

// The driver's own builder, for every code, with a gathered and an
// ungathered CommonInfo: the decoder reads back what was put in.
TEST(RecordsBmcRequest, AgreesWithTheDriversBuilder) {
  for (bool Gathered : {true, false}) {
    // Code 8 is one past the last known report, to show that the decoder answers -1 for whatever
    // text the builder's side gives it.
    for (UINT8 Code = 0; Code <= 8; Code++) {
      SCOPED_TRACE(std::to_string(Code) + (Gathered ? " gathered" : " not gathered"));
      CommonInfo Info;
      // Without gathering, everything but CredibleDesc stays zero. The decoder must accept that
      // state without an anomaly, even though the format bytes are then not the usual ones.
      std::memset(&Info, 0, sizeof(Info));
      if (Gathered) {
        Info.Format[0] = COMMON_INFO_FORMAT_0;
        Info.Format[1] = COMMON_INFO_FORMAT_1;
        Info.TpmVendorCode = 3;
        std::memcpy(Info.TpmVersion, "2.0", 3);
        Info.SupporthashPolicy = 0x12;
        Info.SecondBankBitmap = 0x01;
        Info.TpmInfoByte = 0xC3;
      }
      CHAR8 SlotText[CREDIBLE_DESC_SIZE] = "S9 WD-WMC1T0123456 Mismatch";
      // Only the disk slot code takes a text from the caller; the other codes pass NULL.
      FillCredibleDesc(Code, Code == VERIFY_FAIL_DISK_SLOT ? SlotText : NULL, Info.CredibleDesc);
      UINT8 Request[VERIFY_FAIL_REQUEST_SIZE];
      ASSERT_EQ(BuildVerifyFailRequest(&Info, Request, sizeof(Request)), EFI_SUCCESS);

      records::BmcRequest R = records::DecodeBmcRequest(Bytes(Request, Request + sizeof(Request)));
      // The streamed message is evaluated only when the expectation fails, so Anomalies[0] is not
      // read from an empty vector.
      EXPECT_TRUE(R.Anomalies.empty()) << R.Anomalies[0];
      EXPECT_EQ(R.ReportCode, Code <= 7 ? Code : -1);
      if (Code == VERIFY_FAIL_DISK_SLOT) {
        EXPECT_EQ(R.SlotSerial, "WD-WMC1T0123456");
        // With value_or a missing slot fails the comparison as 0 against 9 instead of throwing.
        EXPECT_EQ(R.Slot.value_or(0), 9u);
      }
      EXPECT_EQ(R.TpmVendor, Gathered ? "NTC" : "unknown");
      EXPECT_EQ(R.TpmVersion, Gathered ? "2.0" : "");
      EXPECT_EQ(R.SupporthashPolicy, Gathered ? 0x12 : 0);
      EXPECT_EQ(R.SecondBankBitmap, Gathered ? 0x01 : 0);
      EXPECT_EQ(R.TpmInfoByte, Gathered ? 0xC3 : 0);
      // The remark must appear for the zeroed CommonInfo and be absent for the filled one, so both
      // directions are checked.
      EXPECT_EQ(HasLine(records::BmcRequestLines(R), "not gathered"), !Gathered);
    }
  }
}

}  // namespace
