// SPDX-License-Identifier: BSD-2-Clause-Patent
// The JSON line of one report, written by hand so the library needs nothing
// beyond the C++ standard library.
#include "bmc-report/LogEntry.h"

#include "bmc-report/SelRecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bmcreport {

namespace {

// The messages: reports' in ReportKind's order, then notices' in Notice's.
constexpr MessageDefinition kMessages[] = {
    // Changes of what decides which code boots: Critical.
    {"SecureBootChanged", "Secure Boot state changed", 0, "Critical", kRegistryPrefix},
    {"PlatformKeyChanged", "Secure Boot platform key (PK) changed", 0, "Critical", kRegistryPrefix},
    {"KeyExchangeKeysChanged", "Secure Boot key exchange keys (KEK) changed", 0, "Critical", kRegistryPrefix},
    {"SignatureDatabaseChanged", "Secure Boot signature database (db) changed", 0, "Critical", kRegistryPrefix},
    {"ForbiddenSignaturesChanged", "Secure Boot forbidden signature database (dbx) changed", 0, "Critical",
     kRegistryPrefix},
    {"PartitionTableChanged", "boot disk partition table (GPT) changed", 0, "Warning", kRegistryPrefix},
    {"BootOrderChanged", "boot order changed", 0, "Warning", kRegistryPrefix},
    {"DiskReplaced", "slot %1: disk %2 replaced", 2, "Warning", kRegistryPrefix},
    // DMTF's, which stock tooling knows; the entry's severity stays this BMC's.
    {"DriveInserted", "The drive located in '%1' was inserted.", 1, "Warning", kStorageRegistryPrefix},
    {"DriveRemoved", "The drive located in '%1' was removed.", 1, "Warning", kStorageRegistryPrefix},
    {"DiskInventoryChanged",
     "disk inventory changed; the slot comparison could not run (slot list unreadable or not trusted)", 0, "Warning",
     kRegistryPrefix},
    {"ReportWithoutText", "report without a text", 0, "Warning", kRegistryPrefix},
    {"UnknownReport", "unknown report \"%1\"", 1, "Warning", kRegistryPrefix},
    // The receiver's notices.
    {"ReportsDropped",
     "%1 log entries dropped at the log's size bound (%2 of them Critical): entries %3 to %4; %5 dropped in all", 5,
     "Warning", kRegistryPrefix},
    {"SelFull", "the SEL is full: entry %1 and the ones after it are in this log only until the SEL is cleared", 1,
     "Warning", kRegistryPrefix},
    {"ReportRepeated", "entry %1 was received %2 more times among the same boot's reports", 2, "Warning",
     kRegistryPrefix},
};
constexpr size_t kNoticeCount = static_cast<size_t>(Notice::Count);
// The assert catches a missing or extra row, not a misplaced one. Rows are picked by position
// alone, so a new report kind or notice needs its row at the same place as its enumerator, or
// entries go out under another message's key and severity.
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == kReportKindCount + kNoticeCount,
              "one message per report kind and notice");

std::string JsonOf(const std::string &Text) {
  std::string Out = "\"";
  for (char C : Text) {
    // Without the cast, 0xE9 would be negative where char is signed, and %04x would print ffffffe9
    // instead of 00e9.
    const unsigned char Byte = static_cast<unsigned char>(C);
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += C;
    } else if (Byte >= 0x20 && Byte < 0x7F) {
      Out += C;
    } else {
      // Backslash, u, four digits and the terminating NUL.
      char Hex[7];
      std::snprintf(Hex, sizeof(Hex), "\\u%04x", Byte);
      Out += Hex;
    }
  }
  return Out + "\"";
}

std::string Banks(uint16_t Bitmap) {
  // Room for five names, so BankNames must not report more than that for any bitmap.
  const char *Names[5];
  const size_t Count = BankNames(Bitmap, Names);
  std::string Out = "{\"Bitmap\":" + std::to_string(Bitmap) + ",\"Banks\":[";
  for (size_t I = 0; I < Count; I++) Out += (I ? "," : "") + JsonOf(Names[I]);
  return Out + "]}";
}

// The registry's text with its arguments put in.
std::string Substituted(const char *Message, const std::vector<std::string> &Args) {
  std::string Out;
  for (const char *C = Message; *C != 0; C++) {
    // A placeholder is replaced only if its argument exists; "%3" with two arguments is copied as
    // it stands. On the last character C[1] is the terminating NUL, which fails the digit test.
    // Inserted text isn't scanned again, so a "%1" inside a disk's serial stays literal.
    if (C[0] == '%' && C[1] >= '1' && C[1] <= '9' && static_cast<size_t>(C[1] - '1') < Args.size()) {
      Out += Args[static_cast<size_t>(C[1] - '1')];
      // Skips the digit; the loop's own step then leaves the placeholder behind.
      C++;
    } else {
      Out += *C;
    }
  }
  return Out;
}

std::string ArgsArray(const std::vector<std::string> &Args) {
  std::string Out = "[";
  // A length of 1 means only the bracket has been written, so the first element gets no comma.
  for (const std::string &Arg : Args) Out += (Out.size() > 1 ? "," : "") + JsonOf(Arg);
  return Out + "]";
}

std::string Link(const std::string &Path) { return "{\"@odata.id\":" + JsonOf(Path) + "}"; }

std::string NullOr(const std::string &Text) { return Text.empty() ? "null" : JsonOf(Text); }

// The fields every entry starts with, up to and with "Links".
std::string EntryHead(const MessageDefinition &Message, const std::vector<std::string> &Args,
                      const std::string &IdText, uint32_t Number, std::time_t Created, const EntryContext &Context,
                      const std::string &Origin, const std::string &Related) {
  // A severity set in the context wins over the one in the message table.
  const std::string Severity = Context.Severity.empty() ? Message.Severity : Context.Severity;
  // The object is left open here: callers append further members, each starting with a comma, and
  // the closing brace. Origin is a plain path that Link quotes, while Related is pasted in as is
  // and must already be JSON. A context without an event group makes the entry its own group,
  // under its number.
  return "{\"@odata.id\":" + JsonOf(Context.LogService + "/Entries/" + IdText) + ",\"@odata.type\":" +
         JsonOf(kLogEntryType) + ",\"Id\":" + JsonOf(IdText) +
         ",\"Name\":\"Platform integrity report\",\"EntryType\":\"Event\",\"Severity\":" + JsonOf(Severity) +
         ",\"Created\":" + JsonOf(Iso8601(Created)) + ",\"Message\":" + JsonOf(Substituted(Message.Message, Args)) +
         ",\"MessageId\":" + JsonOf(MessageIdOf(Message)) + ",\"MessageArgs\":" + ArgsArray(Args) +
         ",\"EventGroupId\":" + std::to_string(Context.EventGroupId != 0 ? Context.EventGroupId : Number) +
         ",\"Links\":{\"OriginOfCondition\":" + Link(Origin) + ",\"RelatedItem\":[" + Related + "]}";
}

// A bare member without surrounding braces or commas, to be placed inside an Oem object.
std::string Identity(const EntryContext &Context) {
  return "\"System\":{\"@odata.id\":" + JsonOf(Context.System) + ",\"UUID\":" + NullOr(Context.SystemGuid) +
         ",\"SerialNumber\":" + NullOr(Context.SerialNumber) + "}";
}

std::string StorageOf(const EntryContext &Context) {
  // Without an explicit storage path, one is built from the system's: controller 0 gives the
  // system path plus "/Storage/0".
  return Context.Storage.empty() ? Context.System + "/Storage/" + std::to_string(Context.Controller) : Context.Storage;
}

}  // namespace

std::string JsonString(const std::string &Text) { return JsonOf(Text); }

std::string Iso8601(std::time_t Seconds) {
  std::tm Utc{};
  // This text stands if gmtime_r can't convert the time, so Created still holds a well-formed
  // timestamp.
  char Text[32] = "1970-01-01T00:00:00Z";
  if (gmtime_r(&Seconds, &Utc) != nullptr) std::strftime(Text, sizeof(Text), "%Y-%m-%dT%H:%M:%SZ", &Utc);
  return Text;
}

// The kind is the row number, with no range check. A value at or past kReportKindCount would land
// on a notice's row or beyond the table.
const MessageDefinition &MessageOf(const DecodedReport &R) { return kMessages[static_cast<size_t>(KindOfReport(R))]; }

std::string MessageIdOf(const MessageDefinition &Message) { return std::string(Message.Prefix) + Message.Key; }

std::vector<std::string> ReportArgs(const DecodedReport &R, uint8_t Controller) {
  // The number and order of the arguments must match the placeholders in the kind's row: the
  // replaced-disk message takes slot then serial, the inserted and removed ones a single location
  // such as "Controller 0 Slot 3".
  switch (KindOfReport(R)) {
    case ReportKind::DiskReplaced:
      return {std::to_string(R.Slot), Escaped(R.Serial)};
    case ReportKind::DiskAdded:
    case ReportKind::DiskLost:
      return {"Controller " + std::to_string(Controller) + " Slot " + std::to_string(R.Slot)};
    case ReportKind::Unknown:
      return {Escaped(R.Text)};
    default:
      return {};
  }
}

const MessageDefinition *MessageDefinitions(size_t *Count) {
  *Count = sizeof(kMessages) / sizeof(kMessages[0]);
  return kMessages;
}

std::string Escaped(const char *Text) {
  std::string Out;
  for (const char *C = Text; *C != 0; C++) {
    const unsigned char Byte = static_cast<unsigned char>(*C);
    // The backslash is escaped too, as \x5c, so a literal "\x0a" in a report can't be mistaken for
    // an escaped newline. JsonOf later doubles the backslashes, and a JSON parser undoes only that
    // doubling.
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

std::string ReportMessage(const DecodedReport &R, uint8_t Controller) {
  return Substituted(MessageOf(R).Message, ReportArgs(R, Controller));
}

std::string FormatLogEntry(const DecodedReport &R, uint32_t Id, std::time_t Created, const EntryContext &Context) {
  const bool Slot = R.ReportCode == kCodeDiskSlot;
  // A disk-slot report may carry no change. It then names no drive: the origin falls back to the
  // system and slot, serial and kind are null, yet the storage link and controller number are
  // still given.
  const bool Drive = Slot && R.Change != SlotChange::None;
  const std::string Storage = StorageOf(Context);
  const std::string Origin = Drive ? Storage + "/Drives/" + std::to_string(R.Slot) : Context.System;
  const std::string Related = Slot ? Link(Context.System) + "," + Link(Storage) : Link(Context.System);
  std::string Oem = "{\"ReportCode\":" + (R.ReportCode == kNoCode ? std::string("null") : std::to_string(R.ReportCode)) +
                    ",\"Text\":" + JsonOf(Escaped(R.Text));
  if (Drive) {
    Oem += ",\"Slot\":" + std::to_string(R.Slot) + ",\"Serial\":" + JsonOf(Escaped(R.Serial)) + ",\"Kind\":" +
           JsonOf(ChangeName(R.Change));
  } else {
    Oem += ",\"Slot\":null,\"Serial\":null,\"Kind\":null";
  }
  Oem += ",\"Controller\":" + (Slot ? std::to_string(Context.Controller) : std::string("null"));
  // SelRecordId and SelFull follow the same flag: a record number goes with false, null goes with
  // true.
  Oem += ",\"TpmDescribed\":" + std::string(R.TpmDescribed ? "true" : "false") + ",\"TpmVendor\":" +
         JsonOf(R.TpmVendor) + ",\"TpmVendorCode\":" + std::to_string(R.TpmVendorCode) + ",\"TpmVersion\":" +
         JsonOf(Escaped(R.TpmVersion)) + ",\"TpmInfoByte\":" + std::to_string(R.TpmInfoByte) + ",\"HashPolicy\":" +
         Banks(R.HashPolicy) + ",\"SecondBankBitmap\":" + Banks(R.SecondBankBitmap) + ",\"SelRecordId\":" +
         (Context.SelRecorded ? std::to_string(Context.SelRecordId) : std::string("null")) + ",\"SelFull\":" +
         (Context.SelRecorded ? "false" : "true") + "," + Identity(Context) + ",\"Problems\":[";
  bool First = true;
  // The shift pushes the top bit out after 32 rounds and leaves zero, which ends the loop.
  // Problems of 5 lists the texts for bits 1 and 4, lowest first.
  for (uint32_t Bit = 1; Bit != 0; Bit <<= 1) {
    if ((Context.Problems & Bit) == 0) continue;
    Oem += (First ? "" : ",") + JsonOf(ProblemText(Bit));
    First = false;
  }
  Oem += "]}";
  // The link is written only if a SEL record exists. It uses this entry's Id, not the SEL record
  // number, so both logs must number the entry alike.
  const std::string Sel =
      Context.SelRecorded ? ",\"AdditionalDataURI\":" + JsonOf(Context.SelLogService + "/Entries/" + std::to_string(Id)) : "";
  // Oem already closed its own object; the two last braces close the "Oem" member and the entry
  // EntryHead opened.
  return EntryHead(MessageOf(R), ReportArgs(R, Context.Controller), std::to_string(Id), Id, Created, Context, Origin,
                   Related) +
         Sel +
         ",\"Oem\":{" + JsonOf(kOemName) + ":" + Oem + "}}";
}

// Notices follow the report kinds in the table, hence the offset. Notice::Count is no valid
// argument: it points one past the last row.
const MessageDefinition &NoticeMessage(Notice Kind) { return kMessages[kReportKindCount + static_cast<size_t>(Kind)]; }

std::string FormatNoticeEntry(Notice Kind, const std::vector<std::string> &Args, const std::string &Id,
                              std::time_t Created, const EntryContext &Context) {
  // Args must come in the order of the notice's placeholders, since nothing here checks their
  // number.
  const MessageDefinition &Message = NoticeMessage(Kind);
  const std::string Origin = Kind == Notice::SelFull ? Context.SelLogService : Context.LogService;
  // The Id is text, and its leading digits serve as the fallback event group: "12-1" gives 12, and
  // an Id that starts with a letter gives 0.
  return EntryHead(Message, Args, Id, static_cast<uint32_t>(std::strtoul(Id.c_str(), nullptr, 10)), Created, Context,
                   Origin, Link(Context.System)) +
         ",\"Oem\":{" +
         JsonOf(kOemName) + ":{\"Notice\":true," + Identity(Context) + "}}}";
}

std::string FormatSelLogEntry(const DecodedReport &R, const uint8_t Event[kSelEventSize], uint32_t Id, std::time_t Created,
                              const EntryContext &Context) {
  const SelSensor &Sensor = SelSensorOf(R);
  const bool Deassert = (Event[9] & kEventDeassertion) != 0;
  char Data[8];
  // The three event data bytes as six hex digits: 0xa1, 0x02, 0xff become "a102ff".
  std::snprintf(Data, sizeof(Data), "%02x%02x%02x", Event[10], Event[11], Event[12]);
  const std::string IdText = std::to_string(Id);
  // The same choice as in EntryHead, so with one context the entries in both logs agree on
  // severity.
  const std::string Severity = Context.Severity.empty() ? MessageOf(R).Severity : Context.Severity;
  // Redfish's SensorType names: "Drive Slot/Bay" where ipmitool writes "Drive Slot / Bay".
  const char *Type = Sensor.SensorType == kSensorDriveSlot ? "Drive Slot/Bay" : "Version Change";
  // Built apart from EntryHead because a SEL entry has other members. EventLogEntry points back to
  // the event log's entry with the same Id, the counterpart of AdditionalDataURI in
  // FormatLogEntry.
  return "{\"@odata.id\":" + JsonOf(Context.SelLogService + "/Entries/" + IdText) + ",\"@odata.type\":" +
         JsonOf(kLogEntryType) + ",\"Id\":" + JsonOf(IdText) + ",\"Name\":\"SEL entry\",\"EntryType\":\"SEL\"" +
         ",\"Severity\":" + JsonOf(Severity) + ",\"Created\":" + JsonOf(Iso8601(Created)) + ",\"Message\":" +
         JsonOf(std::string(Sensor.Name) + ": " + SelEventText(R) + (Deassert ? ", Deasserted" : ", Asserted")) +
         ",\"SensorType\":" + JsonOf(Type) + ",\"SensorNumber\":" + std::to_string(Sensor.Number) +
         ",\"EntryCode\":" + JsonOf(Deassert ? "Deassert" : "Assert") + ",\"GeneratorId\":\"0x0001\"" +
         ",\"Oem\":{" + JsonOf(kOemName) + ":{\"SelRecordId\":" + std::to_string(Context.SelRecordId) +
         ",\"SensorName\":" + JsonOf(Sensor.Name) + ",\"EventData\":" + JsonOf(Data) +
         ",\"EventLogEntry\":" + Link(Context.LogService + "/Entries/" + IdText) + "}}}";
}

}  // namespace bmcreport
