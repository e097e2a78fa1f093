#include "ScenarioValues.h"

#include <cctype>
#include <cstdio>


namespace emuboot {
namespace {

struct StatusNameEntry {
  const char *Name;
  EFI_STATUS Status;
};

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
  Out.Device = static_cast<uint8_t>(Cursor.Field("device").Unsigned(31));
  Out.Function = static_cast<uint8_t>(Cursor.Field("function").Unsigned(7));
  return Out;
}

EFI_STATUS ReadStatus(const JsonCursor &Cursor) {
  std::string List;
  for (const auto &E : kStatusNames) List += (List.empty() ? "" : ", ") + std::string(E.Name);
  if (!Cursor.IsString()) Cursor.Fail("expected a status name (" + List + "), got " + Cursor.Describe());
  const std::string Text = Cursor.String();
  for (const auto &E : kStatusNames) {
    if (Text == E.Name) return E.Status;
  }
  Cursor.Fail("expected a status name (" + List + "), got " + Cursor.Describe());
}

std::string StatusConstantName(EFI_STATUS Status) {
  for (const auto &E : kStatusNames) {
    if (E.Status == Status) return E.Name;
  }
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%016llX", static_cast<unsigned long long>(Status));
  return Text;
}

bool ParseGuid(const std::string &Text, EFI_GUID *Guid) {
  if (Text.size() != 36) return false;
  for (size_t I = 0; I < 36; ++I) {
    bool Dash = I == 8 || I == 13 || I == 18 || I == 23;
    if (Dash ? Text[I] != '-' : !std::isxdigit(static_cast<unsigned char>(Text[I]))) return false;
  }
  auto Hex = [&](size_t At, size_t Digits) { return std::stoull(Text.substr(At, Digits), nullptr, 16); };
  Guid->Data1 = static_cast<uint32_t>(Hex(0, 8));
  Guid->Data2 = static_cast<uint16_t>(Hex(9, 4));
  Guid->Data3 = static_cast<uint16_t>(Hex(14, 4));
  Guid->Data4[0] = static_cast<uint8_t>(Hex(19, 2));
  Guid->Data4[1] = static_cast<uint8_t>(Hex(21, 2));
  for (int I = 0; I < 6; ++I) Guid->Data4[2 + I] = static_cast<uint8_t>(Hex(24 + 2 * I, 2));
  return true;
}

std::string GuidText(const EFI_GUID &G) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

EFI_GUID ReadGuid(const JsonCursor &Cursor) {
  EFI_GUID Guid{};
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
  if (!ParseHex(Cursor.String(1 << 20), &Bytes, &Problem)) Cursor.Fail("expected hex digits: " + Problem);
  if (Bytes.size() > MaxBytes) {
    Cursor.Fail("expected at most " + std::to_string(MaxBytes) + " bytes, got " + std::to_string(Bytes.size()));
  }
  return Bytes;
}

std::string Where(const JsonCursor &Cursor) { return Cursor.File() + ": " + Cursor.Path().Text(); }

}  // namespace emuboot
