// SPDX-License-Identifier: BSD-2-Clause-Patent
// The "platform" section: PCD, the Setup policy byte, TpmPolicyProtocol,
// QelTcg2InfoProtocol's Tcg2TpmInfo and the PCRBitmap variable.
#include <cstring>

#include "Guid/Variables.h"
#include "ScenarioReader.h"
#include "ScenarioValues.h"
#include "Uefi/UefiSpec.h"

namespace emuboot {
namespace {

constexpr uint32_t kVariableNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Offset of the hash policy byte in the Setup data; a Setup of 52 bytes or fewer does not reach
// it.
constexpr size_t kSetupPolicyByte = 52;
constexpr uint32_t kDefaultRunGateToken = 39;
constexpr uint8_t kRunGateOpen = 11;

// The manufacturer value Tcg2TpmInfo carries: four letters, the last a NUL.
uint32_t ReadManufacturer(const JsonCursor &Cursor) {
  if (Cursor.IsString()) {
    std::string Text = Cursor.String();
    bool Letters = Text.size() == 3 || Text.size() == 4;
    for (char C : Text) Letters = Letters && C >= 0x20 && C < 0x7F;
    if (Letters) {
      uint32_t Value = 0;
      // Packs the first letter into the highest byte and fills a missing fourth with zero: "NTZ"
      // gives 0x4E, 0x54, 0x5A, 0x00, that is 0x4E545A00.
      for (size_t I = 0; I < 4; ++I) Value = Value << 8 | (I < Text.size() ? static_cast<uint8_t>(Text[I]) : 0);
      return Value;
    }
    // Text that is not a short name goes on to the number reader only with a "0x" prefix; other
    // text stops here, with a message that shows both accepted forms.
    if (Text.rfind("0x", 0) != 0) {
      Cursor.Fail("expected three or four letters (\"NTZ\") or a 32-bit number, got " + Cursor.Describe());
    }
  }
  return static_cast<uint32_t>(Cursor.Unsigned(0xFFFFFFFF));
}

// "7.85": major and minor of the version word.
void ReadVersion(const JsonCursor &Cursor, TpmInfoSpec *Info) {
  // A value that is not a string becomes empty text, finds no dot and so ends in the same message
  // as a malformed version.
  const std::string Text = Cursor.IsString() ? Cursor.String(16) : std::string();
  size_t Dot = Text.find('.');
  auto Number = [](const std::string &Part, uint16_t *Out) {
    // Five digits keep Value at 99999 or less, so the sum cannot overflow before the 65535 check.
    if (Part.empty() || Part.size() > 5) return false;
    unsigned long Value = 0;
    for (char C : Part) {
      if (C < '0' || C > '9') return false;
      Value = Value * 10 + static_cast<unsigned long>(C - '0');
    }
    if (Value > 0xFFFF) return false;
    *Out = static_cast<uint16_t>(Value);
    return true;
  };
  // Splits at the first dot, so "7.85" gives 7 and 85, while "7.8.5" leaves "8.5" as the minor
  // part and fails on its dot.
  if (Dot == std::string::npos || !Number(Text.substr(0, Dot), &Info->VersionMajor) ||
      !Number(Text.substr(Dot + 1), &Info->VersionMinor)) {
    Cursor.Fail("expected \"major.minor\" with numbers up to 65535 (\"7.85\"), got " + Cursor.Describe());
  }
}

// Builds the Setup variable as zero bytes with the policy byte set in place. With no keys given it
// is 384 bytes long and the policy is 0, the same as "sm3".
void ReadSetup(const JsonCursor &Cursor, PlatformSpec *Out) {
  Cursor.Object({"hash_policy", "size"});
  uint8_t Policy = 0;
  if (auto V = Cursor.Optional("hash_policy")) {
    if (V->IsString() && (V->String() == "sm3" || V->String() == "sha256")) {
      Policy = V->String() == "sha256" ? 1 : 0;
    } else if (V->IsString() && V->String().rfind("0x", 0) != 0) {
      V->Fail("expected \"sm3\", \"sha256\" or the policy byte as an integer, got " + V->Describe());
    } else {
      Policy = static_cast<uint8_t>(V->Unsigned(0xFF));
    }
  }
  size_t Size = 384;
  if (auto V = Cursor.Optional("size")) Size = V->Unsigned(4096, 1);
  VariableSpec Setup;
  Setup.Name = u"Setup";
  Setup.DisplayName = "Setup";
  Setup.Guid = gSetupVariableGuid;
  Setup.Attributes = kVariableNvBsRt;
  Setup.Data.From = DataSource::Kind::Hex;
  Setup.Data.Bytes.assign(Size, 0);
  // The last index is Size - 1, so a size of 52 has no byte 52. The policy is then neither stored
  // in the data nor recorded in SetupHashPolicy.
  if (Size > kSetupPolicyByte) {
    Setup.Data.Bytes[kSetupPolicyByte] = Policy;
    Out->SetupHashPolicy = Policy;
  }
  Setup.Data.Where = Where(Cursor);
  Out->Setup = Setup;
}

}  // namespace

// For each key but "pcd", absent and null differ: an absent key gives the default, and null leaves
// that part out of the platform. Keep the two cases apart when adding a key.
PlatformSpec ReadPlatformSection(const JsonCursor &Cursor) {
  Cursor.Object({"pcd", "setup", "tpm_policy", "tpm_info", "pcr_bitmap"});
  PlatformSpec Out;

  if (auto Pcd = Cursor.Optional("pcd")) {
    for (const auto &[Token, Value] : Pcd->Members()) {
      uint64_t Number = 0;
      // Nine digits at most means 999999999 at most, so stoull below cannot throw and the cast to
      // 32 bits loses nothing.
      bool Digits = !Token.empty() && Token.size() < 10;
      for (char C : Token) Digits = Digits && C >= '0' && C <= '9';
      if (!Digits) Value.Fail("expected a PCD token number as the key (\"39\")");
      Number = std::stoull(Token);
      Out.Pcd8[static_cast<uint32_t>(Number)] = static_cast<uint8_t>(Value.Unsigned(0xFF));
    }
  } else {
    // The default token is set only when "pcd" is absent. A "pcd" object replaces it whole, so a
    // scenario that lists other tokens has to list 39 as well to keep it.
    Out.Pcd8[kDefaultRunGateToken] = kRunGateOpen;
  }

  if (auto Setup = Cursor.Optional("setup")) {
    if (!Setup->IsNull()) ReadSetup(*Setup, &Out);
  } else {
    static const nlohmann::json kDefault = nlohmann::json::object();
    // An empty object stands in for the absent section, so the defaults live in ReadSetup alone.
    // It is static and therefore outlives the cursor made over it.
    ReadSetup(Cursor.With(kDefault, Cursor.Path().Key("setup")), &Out);
  }

  if (auto Policy = Cursor.Optional("tpm_policy")) {
    if (!Policy->IsNull()) {
      Policy->Object({"ph_auth_digest_size", "ph_randomization"});
      TpmPolicySpec P;
      if (auto V = Policy->Optional("ph_auth_digest_size")) P.PhAuthDigestSize = static_cast<uint8_t>(V->Unsigned(0xFF));
      if (auto V = Policy->Optional("ph_randomization")) P.PhRandomization = static_cast<uint8_t>(V->Unsigned(0xFF));
      Out.TpmPolicy = P;
    }
  } else {
    Out.TpmPolicy = TpmPolicySpec{};
  }

  // The defaults are filled in first, so a "tpm_info" that gives only "version" keeps the default
  // manufacturer.
  TpmInfoSpec Info;
  Info.Manufacturer = 0x4E545A00;  // "NTZ"
  Info.VersionMajor = 7;
  Info.VersionMinor = 85;
  if (auto TpmInfo = Cursor.Optional("tpm_info")) {
    if (!TpmInfo->IsNull()) {
      TpmInfo->Object({"manufacturer", "version", "info_byte", "query_status"});
      if (auto V = TpmInfo->Optional("manufacturer")) Info.Manufacturer = ReadManufacturer(*V);
      if (auto V = TpmInfo->Optional("version")) ReadVersion(*V, &Info);
      if (auto V = TpmInfo->Optional("info_byte")) Info.InfoByte = static_cast<uint8_t>(V->Unsigned(0xFF));
      if (auto V = TpmInfo->Optional("query_status")) Info.QueryStatus = ReadStatus(*V);
      Out.TpmInfo = Info;
    }
  } else {
    Out.TpmInfo = Info;
  }

  std::vector<uint8_t> Bitmap;
  bool HaveBitmap = true;
  std::string BitmapWhere = Where(Cursor) + ".pcr_bitmap";
  if (auto V = Cursor.Optional("pcr_bitmap")) {
    if (V->IsNull()) {
      HaveBitmap = false;
    } else {
      V->Object({"words", "hex"});
      // The two sides are equal when both keys are given and when neither is, so one test rejects
      // both mistakes.
      if (V->Has("words") == V->Has("hex")) V->Fail("expected exactly one of \"words\" and \"hex\"");
      if (auto Words = V->Optional("words")) {
        for (const JsonCursor &W : Words->Elements(5)) {
          uint32_t Word = static_cast<uint32_t>(W.Unsigned(0xFFFFFFFF));
          // Stores each word low byte first, whatever the host's byte order: 0x12 becomes 12 00 00
          // 00.
          for (int I = 0; I < 4; ++I) Bitmap.push_back(static_cast<uint8_t>(Word >> (8 * I)));
        }
      } else {
        Bitmap = ReadHexBytes(V->Field("hex"), 64);
      }
      BitmapWhere = Where(*V);
    }
  } else {
    // SHA-256 and SM3 in the first bank bitmap, SHA-256 in the second.
    for (uint32_t Word : {0x12u, 0x02u}) {
      // The default comes to eight bytes: 12 00 00 00 02 00 00 00.
      for (int I = 0; I < 4; ++I) Bitmap.push_back(static_cast<uint8_t>(Word >> (8 * I)));
    }
  }
  if (HaveBitmap) {
    VariableSpec PcrBitmap;
    PcrBitmap.Name = u"PCRBitmap";
    PcrBitmap.DisplayName = "PCRBitmap";
    PcrBitmap.Guid = gPcrBitmapVariableGuid;
    PcrBitmap.Attributes = kVariableNvBsRt;
    PcrBitmap.Data.From = DataSource::Kind::Hex;
    PcrBitmap.Data.Bytes = Bitmap;
    PcrBitmap.Data.Where = BitmapWhere;
    Out.PcrBitmap = PcrBitmap;
  }
  return Out;
}

}  // namespace emuboot
