// SPDX-License-Identifier: BSD-2-Clause-Patent
// The JSON line of one report, written by hand so the library needs nothing
// beyond the C++ standard library.
#include "bmc-report/LogEntry.h"

#include <cstdio>
#include <vector>

namespace bmcreport {

namespace {

// The messages, one per registry key, in ReportKind's order.
constexpr MessageDefinition kMessages[] = {
    // Changes of what decides which code boots: Critical.
    {"SecureBootChanged", "Secure Boot state changed", 0, "Critical"},
    {"PlatformKeyChanged", "Secure Boot platform key (PK) changed", 0, "Critical"},
    {"KeyExchangeKeysChanged", "Secure Boot key exchange keys (KEK) changed", 0, "Critical"},
    {"SignatureDatabaseChanged", "Secure Boot signature database (db) changed", 0, "Critical"},
    {"ForbiddenSignaturesChanged", "Secure Boot forbidden signature database (dbx) changed", 0, "Critical"},
    {"PartitionTableChanged", "boot disk partition table (GPT) changed", 0, "Warning"},
    {"BootOrderChanged", "boot order changed", 0, "Warning"},
    {"DiskReplaced", "slot %1: disk %2 replaced", 2, "Warning"},
    {"DiskAdded", "slot %1: disk %2 added", 2, "Warning"},
    {"DiskLost", "slot %1: disk %2 lost", 2, "Warning"},
    {"ReportWithoutText", "report without a text", 0, "Warning"},
    {"UnknownReport", "unknown report \"%1\"", 1, "Warning"},
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == kReportKindCount, "one message per report kind");

std::string Json(const std::string &Text) {
  std::string Out = "\"";
  for (char C : Text) {
    const unsigned char Byte = static_cast<unsigned char>(C);
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += C;
    } else if (Byte >= 0x20 && Byte < 0x7F) {
      Out += C;
    } else {
      char Hex[7];
      std::snprintf(Hex, sizeof(Hex), "\\u%04x", Byte);
      Out += Hex;
    }
  }
  return Out + "\"";
}

std::string Banks(uint16_t Bitmap) {
  const char *Names[5];
  const size_t Count = BankNames(Bitmap, Names);
  std::string Out = "{\"Bitmap\":" + std::to_string(Bitmap) + ",\"Banks\":[";
  for (size_t I = 0; I < Count; I++) Out += (I ? "," : "") + Json(Names[I]);
  return Out + "]}";
}

std::string Iso8601(std::time_t Seconds) {
  std::tm Utc{};
  char Text[32] = "1970-01-01T00:00:00Z";
  if (gmtime_r(&Seconds, &Utc) != nullptr) std::strftime(Text, sizeof(Text), "%Y-%m-%dT%H:%M:%SZ", &Utc);
  return Text;
}

const MessageDefinition &MessageOf(const DecodedReport &R) { return kMessages[static_cast<size_t>(KindOfReport(R))]; }

// The message's arguments, escaped.
std::vector<std::string> MessageArgs(const DecodedReport &R) {
  if (R.ReportCode == kCodeDiskSlot) return {std::to_string(R.Slot), Escaped(R.Serial)};
  if (R.ReportCode == kNoCode && R.TextLength != 0) return {Escaped(R.Text)};
  return {};
}

}  // namespace

const MessageDefinition *MessageDefinitions(size_t *Count) {
  *Count = sizeof(kMessages) / sizeof(kMessages[0]);
  return kMessages;
}

std::string Escaped(const char *Text) {
  std::string Out;
  for (const char *C = Text; *C != 0; C++) {
    const unsigned char Byte = static_cast<unsigned char>(*C);
    if (Byte >= 0x20 && Byte < 0x7F && Byte != '\\') {
      Out += *C;
    } else {
      char Hex[5];
      std::snprintf(Hex, sizeof(Hex), "\\x%02x", Byte);
      Out += Hex;
    }
  }
  return Out;
}

std::string ReportMessage(const DecodedReport &R) {
  // The registry's text with its arguments put in.
  const std::vector<std::string> Args = MessageArgs(R);
  std::string Out;
  for (const char *C = MessageOf(R).Message; *C != 0; C++) {
    if (C[0] == '%' && C[1] >= '1' && C[1] <= '9' && static_cast<size_t>(C[1] - '1') < Args.size()) {
      Out += Args[static_cast<size_t>(C[1] - '1')];
      C++;
    } else {
      Out += *C;
    }
  }
  return Out;
}

std::string FormatLogEntry(const DecodedReport &R, uint32_t Id, std::time_t Created, const EntryContext &Context) {
  const bool Slot = R.ReportCode == kCodeDiskSlot;
  const MessageDefinition &Message = MessageOf(R);
  std::string Args = "[";
  for (const std::string &Arg : MessageArgs(R)) Args += (Args.size() > 1 ? "," : "") + Json(Arg);
  Args += "]";
  std::string Oem = "{\"ReportCode\":" + (R.ReportCode == kNoCode ? std::string("null") : std::to_string(R.ReportCode)) +
                    ",\"Text\":" + Json(Escaped(R.Text));
  if (Slot) {
    Oem += ",\"Slot\":" + std::to_string(R.Slot) + ",\"Serial\":" + Json(Escaped(R.Serial)) + ",\"Kind\":" +
           Json(ChangeName(R.Change));
  } else {
    Oem += ",\"Slot\":null,\"Serial\":null,\"Kind\":null";
  }
  Oem += ",\"TpmDescribed\":" + std::string(R.TpmDescribed ? "true" : "false") + ",\"TpmVendor\":" +
         Json(R.TpmVendor) + ",\"TpmVendorCode\":" + std::to_string(R.TpmVendorCode) + ",\"TpmVersion\":" +
         Json(Escaped(R.TpmVersion)) + ",\"TpmInfoByte\":" + std::to_string(R.TpmInfoByte) + ",\"HashPolicy\":" +
         Banks(R.HashPolicy) + ",\"SecondBankBitmap\":" + Banks(R.SecondBankBitmap) + ",\"SelRecordId\":" +
         (Context.SelRecorded ? std::to_string(Context.SelRecordId) : std::string("null")) + ",\"SelFull\":" +
         (Context.SelRecorded ? "false" : "true") + "}";
  const std::string IdText = std::to_string(Id);
  return "{\"@odata.id\":" + Json(Context.LogService + "/Entries/" + IdText) +
         ",\"@odata.type\":\"#LogEntry.v1_9_0.LogEntry\",\"Id\":" + Json(IdText) +
         ",\"Name\":\"Platform integrity report\",\"EntryType\":\"Oem\",\"OemRecordFormat\":" + Json(kOemName) +
         ",\"Severity\":" + Json(Message.Severity) + ",\"Created\":" + Json(Iso8601(Created)) +
         ",\"Message\":" + Json(ReportMessage(R)) + ",\"MessageId\":" + Json(kRegistryPrefix + std::string(Message.Key)) +
         ",\"MessageArgs\":" + Args + ",\"Oem\":{" + Json(kOemName) + ":" + Oem + "}}";
}

}  // namespace bmcreport
