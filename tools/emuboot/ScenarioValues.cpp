// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ScenarioValues.h"

#include <cctype>
#include <cstdio>


namespace emuboot {
namespace {

struct StatusNameEntry {
  const char *Name;
  EFI_STATUS Status;
};

// Serves ReadStatus, StatusConstantName and the list in the error message, so a new row reaches
// all three. Names must be unique, since the first match wins.
constexpr StatusNameEntry kStatusNames[] = {
    {"EFI_SUCCESS", EFI_SUCCESS},
    {"EFI_LOAD_ERROR", EFI_LOAD_ERROR},
    {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER},
    {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
    {"EFI_BAD_BUFFER_SIZE", EFI_BAD_BUFFER_SIZE},
    {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL},
    {"EFI_NOT_READY", EFI_NOT_READY},
    {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_WRITE_PROTECTED", EFI_WRITE_PROTECTED},
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES},
    {"EFI_NO_MEDIA", EFI_NO_MEDIA},
    {"EFI_MEDIA_CHANGED", EFI_MEDIA_CHANGED},
    {"EFI_NOT_FOUND", EFI_NOT_FOUND},
    {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED},
    {"EFI_NO_RESPONSE", EFI_NO_RESPONSE},
    {"EFI_TIMEOUT", EFI_TIMEOUT},
    {"EFI_NOT_STARTED", EFI_NOT_STARTED},
    {"EFI_ABORTED", EFI_ABORTED},
    {"EFI_PROTOCOL_ERROR", EFI_PROTOCOL_ERROR},
    {"EFI_SECURITY_VIOLATION", EFI_SECURITY_VIOLATION},
    {"EFI_CRC_ERROR", EFI_CRC_ERROR},
};

}  // namespace

PciAddress ReadPciAddress(const JsonCursor &Cursor) {
  Cursor.Object({"root", "device", "function"});
  PciAddress Out;
  if (auto Root = Cursor.Optional("root")) Out.RootUid = static_cast<uint32_t>(Root->Unsigned(0xFFFFFFFF));
  // PCI gives the device number five bits and the function number three, hence the limits 31 and
  // 7. Both keys are required; only the root has a default.
  Out.Device = static_cast<uint8_t>(Cursor.Field("device").Unsigned(31));
  Out.Function = static_cast<uint8_t>(Cursor.Field("function").Unsigned(7));
  return Out;
}

EFI_STATUS ReadStatus(const JsonCursor &Cursor) {
  std::string List;
  // Built before the checks because both error messages quote it.
  for (const auto &E : kStatusNames) List += (List.empty() ? "" : ", ") + std::string(E.Name);
  if (!Cursor.IsString()) Cursor.Fail("expected a status name (" + List + "), got " + Cursor.Describe());
  const std::string Text = Cursor.String();
  for (const auto &E : kStatusNames) {
    if (Text == E.Name) return E.Status;
  }
  // Nothing is returned after this line: the function relies on Fail throwing.
  Cursor.Fail("expected a status name (" + List + "), got " + Cursor.Describe());
}

std::string StatusConstantName(EFI_STATUS Status) {
  for (const auto &E : kStatusNames) {
    if (E.Status == Status) return E.Name;
  }
  // "0x", sixteen digits and the final NUL take 19 bytes, so the text fits. The code 0x7F, for
  // example, prints as 0x000000000000007F.
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%016llX", static_cast<unsigned long long>(Status));
  return Text;
}

EFI_GUID ReadGuid(const JsonCursor &Cursor) {
  EFI_GUID Guid{};
  // A value that is not a string is parsed as empty text, so it gets the same message as a
  // malformed GUID.
  const std::string Text = Cursor.IsString() ? Cursor.String() : std::string();
  if (!ParseGuid(Text, &Guid)) {
    Cursor.Fail("expected a GUID in registry form (8BE4DF61-93CA-11D2-AA0D-00E098032B8C), got " + Cursor.Describe());
  }
  return Guid;
}

std::string ReadGuidText(const JsonCursor &Cursor) { return GuidText(ReadGuid(Cursor)); }

std::vector<uint8_t> ReadHexBytes(const JsonCursor &Cursor, size_t MaxBytes) {
  if (!Cursor.IsString()) Cursor.Fail("expected a string of hex digits, got " + Cursor.Describe());
  std::vector<uint8_t> Bytes;
  std::string Problem;
  // The limit here is on the text, separators included; MaxBytes applies to the decoded bytes
  // below.
  if (!ParseHex(Cursor.String(1 << 20), &Bytes, &Problem)) Cursor.Fail("expected hex digits: " + Problem);
  if (Bytes.size() > MaxBytes) {
    Cursor.Fail("expected at most " + std::to_string(MaxBytes) + " bytes, got " + std::to_string(Bytes.size()));
  }
  return Bytes;
}

std::string Where(const JsonCursor &Cursor) { return Cursor.File() + ": " + Cursor.Path().Text(); }

}  // namespace emuboot
