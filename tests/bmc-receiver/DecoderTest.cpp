// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's decoder: requests made by the driver's own builder and slot
// texts made by the driver's own formatter read back field by field, the
// malformed requests with the completion code each gets, and the JSON line
// and SEL record of a report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "bmc-report/LogEntry.h"
#include "bmc-report/ReportDecoder.h"
#include "bmc-report/SelRecord.h"
// The driver's headers last: they define IN, OUT, CONST and friends.
#include "Emulator/Bmc.h"
#include "Emulator/OemPlatform.h"
#include "Emulator/Platform.h"
#include "Guid/Variables.h"
#include "Library/PrintLib.h"
#include "Library/UefiLib.h"
#include "bmc/CommonInfo.h"
#include "bmc/ReportVerifyFail.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The driver's CommonInfo as its gathering leaves it: vendor NTZ, version
// 7.85, banks SHA256|SM3 and SHA256, information byte 0x5A.
CommonInfo GatheredInfo() {
  CommonInfo Info;
  std::memset(&Info, 0, sizeof(Info));
  Info.Format[0] = COMMON_INFO_FORMAT_0;
  Info.Format[1] = COMMON_INFO_FORMAT_1;
  Info.TpmVendorCode = 1;
  AsciiSPrint(Info.TpmVersion, sizeof(Info.TpmVersion), "%d.%d", 7, 85);
  Info.SupporthashPolicy = 0x12;
  Info.SecondBankBitmap = 0x02;
  Info.TpmInfoByte = 0x5A;
  return Info;
}

// The request the driver sends for this code (and, for code 5, this text).
Bytes DriverRequest(CommonInfo Info, UINT8 Code, const CHAR8 *Text = nullptr) {
  FillCredibleDesc(Code, Text, Info.CredibleDesc);
  Bytes Request(VERIFY_FAIL_REQUEST_SIZE);
  EXPECT_EQ(BuildVerifyFailRequest(&Info, Request.data(), Request.size()), EFI_SUCCESS);
  return Request;
}

// A slot text as the run formats it: into 32 bytes, cut after 31 characters.
struct SlotText {
  CHAR8 Bytes[CREDIBLE_DESC_SIZE] = {};
  SlotText(const char *Format, unsigned Slot, const char *Serial) {
    AsciiSPrint(Bytes, sizeof(Bytes), Format, Slot, Serial);
  }
};

bmcreport::DecodedReport Decode(const Bytes &Request) {
  bmcreport::DecodedReport Report;
  bmcreport::DecodeReport(Request.data(), Request.size(), &Report);
  return Report;
}

// ReportVerifyFail itself on the emulated server, gathering its TPM
// description from the platform: what reaches the BMC decodes to what the
// platform holds.
TEST(BmcReportDecoder, DecodesWhatTheDriverSendsOnTheEmulatedServer) {
  emu::Platform Board;
  Board.RunAs("Corvane", [&] { UefiLibConstructor(Board.ImageHandle("Corvane"), Board.SystemTable()); });
  emu::Bmc &Bmc = Board.Own(std::make_unique<emu::Bmc>(Board));
  emu::TpmInfoProtocol &Info = Board.Own(std::make_unique<emu::TpmInfoProtocol>(Board));
  Info.Info().Version = 0x00020001;
  Info.Info().Manufacturer = 0x49465800;
  Info.Info().InfoByte = 0x07;
  Board.SetVariable(u"PCRBitmap", gPcrBitmapVariableGuid, 7, {0x1F, 0, 0, 0, 0x10, 0, 0, 0});
  mCommonInfoGathered = FALSE;
  mCommonInfo = {};
  const SlotText Text("S%d %a Added", 14, "ZC10R777");
  Board.RunAs("Corvane", [&] {
    ReportVerifyFail(VERIFY_FAIL_DBX, NULL);
    ReportVerifyFail(VERIFY_FAIL_DISK_SLOT, Text.Bytes);
  });
  ASSERT_EQ(Bmc.Requests().size(), 2u);
  for (const emu::IpmiRequest &Request : Bmc.Requests()) {
    EXPECT_EQ(Request.NetFunction, bmcreport::kNetFn);
    EXPECT_EQ(Request.Command, bmcreport::kCommand);
  }
  const bmcreport::DecodedReport Dbx = Decode(Bmc.Requests()[0].Data);
  EXPECT_EQ(Dbx.Problems, 0u);
  EXPECT_EQ(Dbx.ReportCode, VERIFY_FAIL_DBX);
  EXPECT_STREQ(Dbx.TpmVendor, "IFX");
  EXPECT_STREQ(Dbx.TpmVersion, "2.1");
  EXPECT_EQ(Dbx.HashPolicy, 0x1F);
  EXPECT_EQ(Dbx.SecondBankBitmap, 0x10);
  EXPECT_EQ(Dbx.TpmInfoByte, 0x07);
  const bmcreport::DecodedReport Slot = Decode(Bmc.Requests()[1].Data);
  EXPECT_EQ(Slot.Problems, 0u);
  EXPECT_EQ(Slot.ReportCode, 5);
  EXPECT_EQ(Slot.Change, bmcreport::SlotChange::Added);
  EXPECT_EQ(Slot.Slot, 14);
  EXPECT_STREQ(Slot.Serial, "ZC10R777");
  EXPECT_STREQ(Slot.TpmVersion, "2.1");
}

TEST(BmcReportDecoder, ReadsBackEveryReportTheDriverBuilds) {
  for (UINT8 Code = 0; Code <= 8; Code++) {
    SCOPED_TRACE(static_cast<int>(Code));
    const bmcreport::DecodedReport R = Decode(DriverRequest(GatheredInfo(), Code));
    EXPECT_EQ(R.Problems, 0u);
    EXPECT_EQ(bmcreport::CompletionFor(R.Problems), 0x00);
    EXPECT_TRUE(R.TpmDescribed);
    EXPECT_STREQ(R.TpmVendor, "NTZ");
    EXPECT_EQ(R.TpmManufacturer, 0x4E545A00u);
    EXPECT_STREQ(R.TpmVersion, "7.85");
    EXPECT_EQ(R.HashPolicy, 0x12);
    EXPECT_EQ(R.SecondBankBitmap, 0x02);
    EXPECT_EQ(R.TpmInfoByte, 0x5A);
    // Code 5 without a text and a code past 7 send no text at all.
    const bool HasText = Code <= 7 && Code != VERIFY_FAIL_DISK_SLOT;
    EXPECT_EQ(R.ReportCode, HasText ? Code : bmcreport::kNoCode);
    EXPECT_STREQ(R.Text, HasText ? mVerifyFailTexts[Code] : "");
    EXPECT_EQ(R.Change, bmcreport::SlotChange::None);
  }
  // A host that could not describe its TPM sends bytes 0-48 zero: taken.
  CommonInfo Empty;
  std::memset(&Empty, 0, sizeof(Empty));
  const bmcreport::DecodedReport R = Decode(DriverRequest(Empty, VERIFY_FAIL_GPT));
  EXPECT_EQ(R.Problems, 0u);
  EXPECT_FALSE(R.TpmDescribed);
  EXPECT_STREQ(R.TpmVendor, "unknown");
  EXPECT_EQ(R.ReportCode, VERIFY_FAIL_GPT);
}

TEST(BmcReportDecoder, SlotTextsGiveSlotSerialAndKind) {
  struct Case {
    SlotText Text;
    unsigned Slot;
    const char *Serial;
    bmcreport::SlotChange Change;
    bool Cut;
  };
  using bmcreport::SlotChange;
  const Case Cases[] = {
      {{"S%d %a Mismatch", 2, "ZC10R777"}, 2, "ZC10R777", SlotChange::Replaced, false},
      {{"S%d %a Added", 7, "DDD"}, 7, "DDD", SlotChange::Added, false},
      {{"S%d %a Lost", 0, "BBB"}, 0, "BBB", SlotChange::Lost, false},
      {{"S%d %a Lost", 255, ""}, 255, "", SlotChange::Lost, false},
      {{"S%d %a Added", 4, "WD 1234 X"}, 4, "WD 1234 X", SlotChange::Added, false},
      // 33 characters cut after 31: the change word loses its end.
      {{"S%d %a Mismatch", 12, "ABCDEFGHIJKLMNOPQRST"}, 12, "ABCDEFGHIJKLMNOPQRST", SlotChange::Replaced, true},
      {{"S%d %a Mismatch", 255, "ABCDEFGHIJKLMNOPQRST"}, 255, "ABCDEFGHIJKLMNOPQRST", SlotChange::Replaced, true},
      {{"S%d %a Lost", 255, "ABCDEFGHIJKLMNOPQRST"}, 255, "ABCDEFGHIJKLMNOPQRST", SlotChange::Lost, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text.Bytes);
    const bmcreport::DecodedReport R = Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_DISK_SLOT, C.Text.Bytes));
    EXPECT_EQ(R.Problems, 0u);
    EXPECT_EQ(R.ReportCode, 5);
    EXPECT_EQ(R.Change, C.Change);
    EXPECT_EQ(R.Slot, C.Slot);
    EXPECT_STREQ(R.Serial, C.Serial);
    EXPECT_EQ(R.ChangeCut, C.Cut);
  }
  // Texts that are not slot texts: no code, nothing taken apart.
  for (const char *Text : {"S2 CCC Replaced", "SX CCC Lost", "S CCC Lost", "S02 CCC Lost", "S256 CCC Lost",
                           "S2 ABCDEFGHIJKLMNOPQRSTU Lost", "S2 CCC Misma", "S0 Lost", "DB Verify Failed", "s2 C Lost"}) {
    SCOPED_TRACE(Text);
    CHAR8 Bytes[CREDIBLE_DESC_SIZE] = {};
    std::strncpy(Bytes, Text, sizeof(Bytes) - 1);
    const bmcreport::DecodedReport R = Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_DISK_SLOT, Bytes));
    EXPECT_EQ(R.ReportCode, bmcreport::kNoCode);
    EXPECT_EQ(R.Change, bmcreport::SlotChange::None);
    EXPECT_EQ(bmcreport::CompletionFor(R.Problems), 0x00) << "an unknown text is still a report";
  }
  // A slot text may carry what an earlier, longer text left after its NUL.
  SlotText Long("S%d %a Mismatch", 12, "ABCDEFGHIJKLMNOPQRST");
  CHAR8 Residue[CREDIBLE_DESC_SIZE];
  std::memcpy(Residue, Long.Bytes, sizeof(Residue));
  AsciiSPrint(Residue, sizeof(Residue), "S%d %a Lost", 1, "AB");
  const bmcreport::DecodedReport R = Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_DISK_SLOT, Residue));
  EXPECT_EQ(R.Problems, 0u);
  EXPECT_EQ(R.Change, bmcreport::SlotChange::Lost);
  EXPECT_STREQ(R.Serial, "AB");
}

TEST(BmcReportDecoder, MalformedRequestsAndTheirCompletionCodes) {
  struct Case {
    const char *Name;
    size_t Size;     // 0: the good request, changed at Offset
    size_t Offset;
    uint8_t Value;
    uint32_t Problem;
    uint8_t Completion;
  };
  const Case Cases[] = {
      {"empty", 1, 0, 0, bmcreport::kProblemSize, 0xC7},
      {"one short", 106, 0, 0, bmcreport::kProblemSize, 0xC7},
      {"one long", 108, 0, 0, bmcreport::kProblemSize, 0xC7},
      {"largest IPMI request", 255, 0, 0, bmcreport::kProblemSize, 0xC7},
      {"header byte 0", 0, 0, 0x02, bmcreport::kProblemHeader, 0xCC},
      {"header byte 7", 0, 7, 0x00, bmcreport::kProblemHeader, 0xCC},
      {"length field 106", 0, 8, 0x6A, bmcreport::kProblemLengthField, 0xCC},
      {"length field high byte", 0, 9, 0x01, bmcreport::kProblemLengthField, 0xCC},
      {"format byte", 0, 11, 0x15, bmcreport::kProblemFormat, 0xCC},
      {"version without NUL", 0, 13 + 39, 'x', bmcreport::kProblemVersionUnterminated, 0xCC},
      {"text without NUL", 0, 59 + 31, 'x', bmcreport::kProblemTextUnterminated, 0xCC},
      // Not what the host sends, but readable: taken, and flagged.
      {"bytes after the version", 0, 13 + 20, 'x', bmcreport::kProblemVersionTail, 0x00},
      {"bank bit 5", 0, 53, 0x20, bmcreport::kProblemBankBits, 0x00},
      {"byte 48", 0, 58, 0x01, bmcreport::kProblemReserved48, 0x00},
      {"bytes 81-96", 0, 106, 0x01, bmcreport::kProblemReserved81, 0x00},
      {"fixed text with residue", 0, 59 + 25, 'x', bmcreport::kProblemFixedTextTail, 0x00},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes Request = DriverRequest(GatheredInfo(), VERIFY_FAIL_GPT);
    if (C.Size == 1) {
      Request.clear();
    } else if (C.Size != 0) {
      Request.resize(C.Size, 0);
    } else {
      // Fill the whole text field so "text without NUL" really has none.
      if (C.Problem == bmcreport::kProblemTextUnterminated) std::memset(Request.data() + 59, 'y', 32);
      if (C.Problem == bmcreport::kProblemVersionUnterminated) std::memset(Request.data() + 13, '7', 40);
      Request[C.Offset] = C.Value;
    }
    bmcreport::DecodedReport R;
    bmcreport::DecodeReport(Request.empty() ? nullptr : Request.data(), Request.size(), &R);
    EXPECT_EQ(R.Problems, C.Problem);
    EXPECT_EQ(bmcreport::CompletionFor(R.Problems), C.Completion);
    EXPECT_STRNE(bmcreport::ProblemText(C.Problem), "");
  }
}

TEST(BmcReportDecoder, LogEntryIsOneValidJsonLineShapedLikeARedfishLogEntry) {
  const bmcreport::DecodedReport Slot =
      Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_DISK_SLOT, SlotText("S%d %a Mismatch", 2, "ZC10R777").Bytes));
  // A BMC whose local time is not UTC still writes UTC.
  const char *Zone = std::getenv("TZ");
  const std::string SavedZone = Zone != nullptr ? Zone : "";
  setenv("TZ", "XYZ-5", 1);
  tzset();
  const std::string Line = bmcreport::FormatLogEntry(Slot, 17, 1798146000);  // 2026-12-24T21:00:00Z
  if (Zone != nullptr) {
    setenv("TZ", SavedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(Line.find('\n'), std::string::npos);
  const nlohmann::json J = nlohmann::json::parse(Line);
  EXPECT_EQ(J["@odata.type"], "#LogEntry.v1_15_0.LogEntry");
  EXPECT_EQ(J["Id"], "17");
  EXPECT_EQ(J["EntryType"], "Event");
  EXPECT_EQ(J["Created"], "2026-12-24T21:00:00Z");
  EXPECT_EQ(J["Message"], "slot 2: disk ZC10R777 replaced");
  EXPECT_EQ(J["MessageId"], "Corvane.2.0.DiskReplaced");
  EXPECT_EQ(J["MessageArgs"], nlohmann::json::array({"2", "ZC10R777"}));
  const nlohmann::json &Oem = J["Oem"]["Corvane"];
  EXPECT_EQ(Oem["ReportCode"], 5);
  EXPECT_EQ(Oem["Text"], "S2 ZC10R777 Mismatch");
  EXPECT_EQ(Oem["Slot"], 2);
  EXPECT_EQ(Oem["Serial"], "ZC10R777");
  EXPECT_EQ(Oem["Kind"], "replaced");
  EXPECT_EQ(Oem["TpmVendor"], "NTZ");
  EXPECT_EQ(Oem["TpmVersion"], "7.85");
  EXPECT_EQ(Oem["HashPolicy"]["Bitmap"], 0x12);
  EXPECT_EQ(Oem["HashPolicy"]["Banks"], nlohmann::json::array({"SHA256", "SM3_256"}));
  EXPECT_EQ(Oem["SecondBankBitmap"]["Banks"], nlohmann::json::array({"SHA256"}));

  const nlohmann::json Fixed = nlohmann::json::parse(
      bmcreport::FormatLogEntry(Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_SECURE_BOOT)), 1, 0));
  EXPECT_EQ(Fixed["Message"], "Secure Boot state changed");
  EXPECT_EQ(Fixed["Oem"]["Corvane"]["ReportCode"], 0);
  EXPECT_TRUE(Fixed["Oem"]["Corvane"]["Slot"].is_null());

  // Whatever bytes the request holds, every text field (Message,
  // MessageArgs, Oem.Corvane.*) shows them by one rule, \xNN, and none
  // decodes back to a control byte or a byte above 0x7E.
  CHAR8 Hostile[CREDIBLE_DESC_SIZE] = "S1 \"\\\x1b\x01\x7f\xff\xc3 Mismatch";
  const bmcreport::DecodedReport H = Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_DISK_SLOT, Hostile));
  const std::string HostileLine = bmcreport::FormatLogEntry(H, 2, 0);
  for (char C : HostileLine) EXPECT_TRUE(C >= 0x20 && C < 0x7F) << static_cast<int>(C);
  const nlohmann::json HJ = nlohmann::json::parse(HostileLine);
  const std::string Serial = "\"\\x5c\\x1b\\x01\\x7f\\xff\\xc3";
  EXPECT_EQ(HJ["Message"], "slot 1: disk " + Serial + " replaced");
  EXPECT_EQ(HJ["MessageArgs"], nlohmann::json::array({"1", Serial}));
  EXPECT_EQ(HJ["Oem"]["Corvane"]["Serial"], Serial);
  EXPECT_EQ(HJ["Oem"]["Corvane"]["Text"], "S1 " + Serial + " Mismatch");
  Bytes Odd = DriverRequest(GatheredInfo(), VERIFY_FAIL_DISK_SLOT, SlotText("S%d %a Mismatch", 2, "AB").Bytes);
  Odd[13] = 0x1b;  // the TPM version text
  Odd[14] = 0xff;
  const nlohmann::json OJ = nlohmann::json::parse(bmcreport::FormatLogEntry(Decode(Odd), 3, 0));
  EXPECT_EQ(OJ["Oem"]["Corvane"]["TpmVersion"], "\\x1b\\xff85");
  for (const nlohmann::json *Field : {&HJ["Message"], &HJ["MessageArgs"][1], &HJ["Oem"]["Corvane"]["Serial"],
                                      &HJ["Oem"]["Corvane"]["Text"], &OJ["Oem"]["Corvane"]["TpmVersion"]}) {
    for (char C : Field->get<std::string>()) EXPECT_TRUE(C >= 0x20 && C < 0x7F) << *Field;
  }
}

// A Redfish client reads each entry at its own URI under the log service,
// with the severity of what changed: Critical for what decides which code
// boots (Secure Boot state, PK, KEK, db, dbx), Warning for the rest.
TEST(BmcReportDecoder, LogEntryCarriesItsUriSeverityAndSelRecord) {
  struct Case {
    UINT8 Code;
    const char *Text;
    const char *Severity;
  };
  const Case Cases[] = {
      {VERIFY_FAIL_SECURE_BOOT, nullptr, "Critical"}, {VERIFY_FAIL_PK, nullptr, "Critical"},
      {VERIFY_FAIL_KEK, nullptr, "Critical"},         {VERIFY_FAIL_DB, nullptr, "Critical"},
      {VERIFY_FAIL_DBX, nullptr, "Critical"},         {VERIFY_FAIL_DISK_SLOT, "S4 Q Lost", "Warning"},
      {VERIFY_FAIL_GPT, nullptr, "Warning"},          {VERIFY_FAIL_BOOT_ORDER, nullptr, "Warning"},
      {9, nullptr, "Warning"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Code));
    CHAR8 Text[CREDIBLE_DESC_SIZE] = {};
    if (C.Text != nullptr) std::memcpy(Text, C.Text, std::strlen(C.Text));
    const nlohmann::json J = nlohmann::json::parse(
        bmcreport::FormatLogEntry(Decode(DriverRequest(GatheredInfo(), C.Code, C.Text ? Text : nullptr)), 70000, 0));
    EXPECT_EQ(J["Severity"], C.Severity);
    EXPECT_EQ(J["@odata.id"], "/redfish/v1/Managers/bmc/LogServices/EventLog/Entries/70000");
  }
  bmcreport::EntryContext Context;
  Context.LogService = "/redfish/v1/Systems/system/LogServices/Platform";
  Context.SelRecorded = false;
  const nlohmann::json Full = nlohmann::json::parse(
      bmcreport::FormatLogEntry(Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_GPT)), 5, 0, Context));
  EXPECT_EQ(Full["@odata.id"], "/redfish/v1/Systems/system/LogServices/Platform/Entries/5");
  EXPECT_EQ(Full["Oem"]["Corvane"]["SelFull"], true);
  EXPECT_TRUE(Full["Oem"]["Corvane"]["SelRecordId"].is_null());
  Context.SelRecorded = true;
  Context.SelRecordId = 0x1234;
  const nlohmann::json Recorded = nlohmann::json::parse(
      bmcreport::FormatLogEntry(Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_GPT)), 5, 0, Context));
  EXPECT_EQ(Recorded["Oem"]["Corvane"]["SelFull"], false);
  EXPECT_EQ(Recorded["Oem"]["Corvane"]["SelRecordId"], 0x1234);
}

// Code 5's fixed text: the inventory changed and no slot comparison ran. It
// is not a slot text ("S%d %a ...") and gets its own message and sensor.
TEST(BmcReportDecoder, InventoryTextIsItsOwnKindNotASlotText) {
  CHAR8 Text[CREDIBLE_DESC_SIZE] = "SN Verify Fail";
  const bmcreport::DecodedReport R = Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_DISK_SLOT, Text));
  EXPECT_EQ(R.Problems, 0u);
  EXPECT_EQ(R.ReportCode, 5);
  EXPECT_EQ(R.Change, bmcreport::SlotChange::None);
  EXPECT_EQ(bmcreport::KindOfReport(R), bmcreport::ReportKind::InventoryChanged);
  const nlohmann::json J = nlohmann::json::parse(bmcreport::FormatLogEntry(R, 4, 0));
  EXPECT_EQ(J["MessageId"], "Corvane.2.0.DiskInventoryChanged");
  EXPECT_EQ(J["Message"],
            "disk inventory changed; the slot comparison could not run (slot list unreadable or not trusted)");
  EXPECT_TRUE(J["Oem"]["Corvane"]["Slot"].is_null());
  EXPECT_EQ(J["Links"]["OriginOfCondition"]["@odata.id"], "/redfish/v1/Systems/system");
  for (const char *Near : {"SN Verify Failed", "SN Verify fail", "S5 Verify Fail"}) {
    CHAR8 Other[CREDIBLE_DESC_SIZE] = {};
    std::strncpy(Other, Near, sizeof(Other) - 1);
    EXPECT_NE(bmcreport::KindOfReport(Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_DISK_SLOT, Other))),
              bmcreport::ReportKind::InventoryChanged)
        << Near;
  }
}

// What a Redfish client follows from an entry: the System or the drive's
// slot it is about, the server's identity, the boot's group, the SEL entry;
// a disk added or lost as DMTF's DriveInserted/DriveRemoved with the slot's
// location; the decoder's flags of an oddly formed report.
TEST(BmcReportDecoder, EventEntriesLinkSystemDriveGroupAndSelEntry) {
  bmcreport::EntryContext Context;
  Context.System = "/redfish/v1/Systems/rack4-u12";
  Context.Controller = 1;
  Context.SystemGuid = "a1234567-89ab-cdef-a123-456789abcdef";
  Context.SerialNumber = "SRV-0042";
  Context.EventGroupId = 40;
  Context.SelRecordId = 41;
  CHAR8 Added[CREDIBLE_DESC_SIZE] = "S7 DDD Added";
  const nlohmann::json A = nlohmann::json::parse(
      bmcreport::FormatLogEntry(Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_DISK_SLOT, Added)), 41, 0, Context));
  EXPECT_EQ(A["MessageId"], "StorageDevice.1.2.DriveInserted");
  EXPECT_EQ(A["MessageArgs"], nlohmann::json::array({"Controller 1 Slot 7"}));
  EXPECT_EQ(A["Message"], "The drive located in 'Controller 1 Slot 7' was inserted.");
  EXPECT_EQ(A["Links"]["OriginOfCondition"]["@odata.id"], "/redfish/v1/Systems/rack4-u12/Storage/1/Drives/7");
  EXPECT_EQ(A["Links"]["RelatedItem"][0]["@odata.id"], "/redfish/v1/Systems/rack4-u12");
  EXPECT_EQ(A["EventGroupId"], 40);
  EXPECT_EQ(A["AdditionalDataURI"], "/redfish/v1/Managers/bmc/LogServices/SEL/Entries/41");
  EXPECT_EQ(A["Oem"]["Corvane"]["Controller"], 1);
  EXPECT_EQ(A["Oem"]["Corvane"]["Serial"], "DDD");
  EXPECT_EQ(A["Oem"]["Corvane"]["System"]["UUID"], Context.SystemGuid);
  EXPECT_EQ(A["Oem"]["Corvane"]["System"]["SerialNumber"], "SRV-0042");
  CHAR8 Lost[CREDIBLE_DESC_SIZE] = "S3 OLD Lost";
  const nlohmann::json L = nlohmann::json::parse(
      bmcreport::FormatLogEntry(Decode(DriverRequest(GatheredInfo(), VERIFY_FAIL_DISK_SLOT, Lost)), 42, 0, Context));
  EXPECT_EQ(L["MessageId"], "StorageDevice.1.2.DriveRemoved");
  EXPECT_EQ(L["Message"], "The drive located in 'Controller 1 Slot 3' was removed.");

  // A firmware item is about the System; without a group the entry is its own.
  Context.EventGroupId = 0;
  Context.SelRecorded = false;
  Context.Severity = "Warning";  // as a severity map would set it
  Bytes Odd = DriverRequest(GatheredInfo(), VERIFY_FAIL_DBX);
  Odd[53] = 0xE0;  // bank bitmap 0xFFE0
  Odd[54] = 0xFF;
  Odd[106] = 0x01;  // a reserved byte
  Odd[59 + 20] = 'x';  // bytes after the fixed text
  const bmcreport::DecodedReport OddReport = Decode(Odd);
  Context.Problems = OddReport.Problems;
  const nlohmann::json F = nlohmann::json::parse(bmcreport::FormatLogEntry(OddReport, 43, 0, Context));
  EXPECT_EQ(F["Links"]["OriginOfCondition"]["@odata.id"], "/redfish/v1/Systems/rack4-u12");
  EXPECT_EQ(F["EventGroupId"], 43);
  EXPECT_EQ(F["Severity"], "Warning");
  EXPECT_FALSE(F.contains("AdditionalDataURI")) << "no SEL record";
  EXPECT_EQ(F["Oem"]["Corvane"]["Problems"],
            nlohmann::json::array({"bank bitmaps have bits above bit 4", "bytes 81-96 of CommonInfo are not zero",
                                   "fixed report text has bytes after its terminator"}));
}

// Each kind of report as a system event record: sensor type, sensor number,
// direction, event data 1-3. ipmitool's words for them are checked in the
// simulator test.
TEST(BmcReportDecoder, SelEventIsASystemEventRecordOfAStandardSensorType) {
  struct Case {
    UINT8 Code;
    const char *Text;
    Bytes Tail;  // bytes 7-12 of the event: type, number, direction|type, data 1-3
  };
  const Case Cases[] = {
      {VERIFY_FAIL_SECURE_BOOT, nullptr, {0x2B, 1, 0x6F, 0xE1, 0x09, 0}},
      {VERIFY_FAIL_PK, nullptr, {0x2B, 2, 0x6F, 0xE1, 0x09, 1}},
      {VERIFY_FAIL_KEK, nullptr, {0x2B, 3, 0x6F, 0xE1, 0x09, 2}},
      {VERIFY_FAIL_DB, nullptr, {0x2B, 4, 0x6F, 0xE1, 0x09, 3}},
      {VERIFY_FAIL_DBX, nullptr, {0x2B, 5, 0x6F, 0xE1, 0x09, 4}},
      {VERIFY_FAIL_GPT, nullptr, {0x2B, 6, 0x6F, 0xE1, 0x0B, 6}},
      {VERIFY_FAIL_BOOT_ORDER, nullptr, {0x2B, 7, 0x6F, 0xE1, 0x0C, 7}},
      // A disk report: the slot in data 2, the controller (3 here) in data 3.
      {VERIFY_FAIL_DISK_SLOT, "S2 ZC10R777 Mismatch", {0x2B, 8, 0x6F, 0xA0, 2, 3}},
      {VERIFY_FAIL_DISK_SLOT, "S7 DDD Added", {0x0D, 9, 0x6F, 0xA0, 7, 3}},
      {VERIFY_FAIL_DISK_SLOT, "S3 OLD Lost", {0x0D, 9, 0xEF, 0xA0, 3, 3}},
      {VERIFY_FAIL_DISK_SLOT, "S255 OLD Lost", {0x0D, 9, 0xEF, 0xA0, 0xFF, 3}},
      {VERIFY_FAIL_DISK_SLOT, "SN Verify Fail", {0x2B, 0x0A, 0x6F, 0x20, 0xFF, 3}},
      {9, nullptr, {0x2B, 0x0B, 0x6F, 0xE1, 0x00, 0xFF}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text != nullptr ? C.Text : std::to_string(C.Code));
    CHAR8 Text[CREDIBLE_DESC_SIZE] = {};
    if (C.Text != nullptr) std::memcpy(Text, C.Text, std::strlen(C.Text));
    uint8_t Event[bmcreport::kSelEventSize];
    bmcreport::BuildSelEvent(Decode(DriverRequest(GatheredInfo(), C.Code, C.Text ? Text : nullptr)), Event, 3);
    EXPECT_EQ(Bytes(Event, Event + 7), (Bytes{0, 0, 0, 0, 0x01, 0x00, 0x04})) << "BIOS, IPMI 2.0";
    EXPECT_EQ(Bytes(Event + 7, Event + 13), C.Tail);
  }
  // One meaning per number: each sensor is of one type, and its SDR name
  // fits the 16 characters of a compact record.
  size_t Count = 0;
  const bmcreport::SelSensor *Sensors = bmcreport::SelSensors(&Count);
  std::set<unsigned> Numbers;
  for (size_t I = 0; I < Count; I++) {
    EXPECT_TRUE(Numbers.insert(Sensors[I].Number).second) << Sensors[I].Name;
    EXPECT_NE(Sensors[I].Number, 0) << "ipmitool leaves #0x00 out";
    EXPECT_LE(std::strlen(Sensors[I].Name), 16u) << Sensors[I].Name;
  }
}

}  // namespace
