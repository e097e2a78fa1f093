// SPDX-License-Identifier: BSD-2-Clause-Patent
// The JSON line of one report, written by hand so the library needs nothing
// beyond the C++ standard library.
#include "bmc-report/LogEntry.h"

#include <cstdio>

namespace bmcreport {

namespace {

// Per report code: the message key and the operator's message.
struct CodeMessage {
  const char *Key;
  const char *Message;
};
constexpr CodeMessage kCodeMessages[kCodeCount] = {
    {"SecureBootChanged", "Secure Boot state changed"},
    {"PlatformKeyChanged", "Secure Boot platform key (PK) changed"},
    {"KeyExchangeKeysChanged", "Secure Boot key exchange keys (KEK) changed"},
    {"SignatureDatabaseChanged", "Secure Boot signature database (db) changed"},
    {"ForbiddenSignaturesChanged", "Secure Boot forbidden signature database (dbx) changed"},
    {"DiskSlotChanged", ""},  // made from the slot text
    {"PartitionTableChanged", "boot disk partition table (GPT) changed"},
    {"BootOrderChanged", "boot order changed"},
};
constexpr const char kRegistry[] = "Corvane.1.0.";

// Printable ASCII as it is, every other byte as \xNN: what an operator's
// message shows of bytes taken from the request.
std::string Printable(const char *Text) {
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

// A JSON string: quotes, backslash and every byte outside printable ASCII
// escaped (\u00NN), so the line is ASCII whatever the request held.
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

std::string MessageKey(const DecodedReport &R) {
  if (R.ReportCode == kNoCode) return R.TextLength == 0 ? "ReportWithoutText" : "UnknownReport";
  if (R.ReportCode == kCodeDiskSlot) {
    switch (R.Change) {
      case SlotChange::Replaced:
        return "DiskReplaced";
      case SlotChange::Added:
        return "DiskAdded";
      default:
        return "DiskLost";
    }
  }
  return kCodeMessages[R.ReportCode].Key;
}

}  // namespace

std::string ReportMessage(const DecodedReport &R) {
  if (R.ReportCode == kNoCode) {
    return R.TextLength == 0 ? "report without a text" : "unknown report \"" + Printable(R.Text) + "\"";
  }
  if (R.ReportCode == kCodeDiskSlot) {
    return "slot " + std::to_string(R.Slot) + ": disk " + Printable(R.Serial) + " " + ChangeName(R.Change);
  }
  return kCodeMessages[R.ReportCode].Message;
}

std::string FormatLogEntry(const DecodedReport &R, uint32_t Id, std::time_t Created) {
  const bool Slot = R.ReportCode == kCodeDiskSlot;
  std::string Args = "[";
  if (Slot) {
    Args += Json(std::to_string(R.Slot)) + "," + Json(R.Serial);
  } else if (R.ReportCode == kNoCode && R.TextLength != 0) {
    Args += Json(R.Text);
  }
  Args += "]";
  std::string Oem = "{\"ReportCode\":" + (R.ReportCode == kNoCode ? std::string("null") : std::to_string(R.ReportCode)) +
                    ",\"Text\":" + Json(R.Text);
  if (Slot) {
    Oem += ",\"Slot\":" + std::to_string(R.Slot) + ",\"Serial\":" + Json(R.Serial) + ",\"Kind\":" +
           Json(ChangeName(R.Change));
  } else {
    Oem += ",\"Slot\":null,\"Serial\":null,\"Kind\":null";
  }
  Oem += ",\"TpmDescribed\":" + std::string(R.TpmDescribed ? "true" : "false") + ",\"TpmVendor\":" +
         Json(R.TpmVendor) + ",\"TpmVendorCode\":" + std::to_string(R.TpmVendorCode) + ",\"TpmVersion\":" +
         Json(R.TpmVersion) + ",\"TpmInfoByte\":" + std::to_string(R.TpmInfoByte) + ",\"HashPolicy\":" +
         Banks(R.HashPolicy) + ",\"SecondBankBitmap\":" + Banks(R.SecondBankBitmap) + "}";
  return "{\"@odata.type\":\"#LogEntry.v1_9_0.LogEntry\",\"Id\":" + Json(std::to_string(Id)) +
         ",\"Name\":\"Platform integrity report\",\"EntryType\":\"Oem\",\"OemRecordFormat\":" + Json(kOemName) +
         ",\"Severity\":\"Warning\",\"Created\":" + Json(Iso8601(Created)) + ",\"Message\":" + Json(ReportMessage(R)) +
         ",\"MessageId\":" + Json(kRegistry + MessageKey(R)) + ",\"MessageArgs\":" + Args + ",\"Oem\":{" +
         Json(kOemName) + ":" + Oem + "}}";
}

}  // namespace bmcreport
