// SPDX-License-Identifier: BSD-2-Clause-Patent
// The "variables" section: the Secure Boot state and key databases and the
// boot order, each given as hex, a file, or generated, or null for a
// variable the platform does not have.
#include "Guid/Variables.h"
#include "ScenarioPaths.h"
#include "ScenarioReader.h"
#include "ScenarioValues.h"
#include "Uefi/UefiSpec.h"

namespace emuboot {
namespace {

// Turns the scenario's object of variables into a list of VariableSpec entries, each with a GUID,
// attributes and a DataSource telling where its bytes come from. ReadVariablesSection walks the
// table of known variables, so the result follows table order, whatever the scenario's order, and
// hands each value to ReadDataSource. Hex and boot orders become bytes there, while a file stays a
// resolved path, and certificate names and texts to hash are only collected.
constexpr uint32_t kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t kAuthenticated = kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
// 1 MiB. ReadDataSource applies it to inline hex alone; a file's size is not checked here.
constexpr size_t kMaxVariableBytes = 1 << 20;
// Signature owner of generated lists unless the scenario names one.
constexpr char kDefaultOwner[] = "2B4D1C9E-7A63-4F0B-9D21-5E8C3A7F6B10";

struct KnownVariable {
  const char *Name;
  const char16_t *Name16;
  const EFI_GUID *Guid;
  uint32_t Attributes;
};

// A new row also needs its Name in the key list that ReadVariablesSection passes to Object.
const KnownVariable kKnown[] = {
    {"SecureBoot", u"SecureBoot", &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS},
    {"PK", u"PK", &gEfiGlobalVariableGuid, kAuthenticated},
    {"KEK", u"KEK", &gEfiGlobalVariableGuid, kAuthenticated},
    {"db", u"db", &gEfiImageSecurityDatabaseGuid, kAuthenticated},
    {"dbx", u"dbx", &gEfiImageSecurityDatabaseGuid, kAuthenticated},
    {"BootOrder", u"BootOrder", &gEfiGlobalVariableGuid, kNvBsRt},
};

}  // namespace

DataSource ReadDataSource(const JsonCursor &Cursor, size_t MaxBytes) {
  DataSource Out;
  Out.Where = Where(Cursor);
  const char *Kinds[] = {"hex", "file", "x509", "sha256_of", "boot_order"};
  int Given = 0;
  // Each key present adds 1, so {"hex", "file"} gives 2 and an empty object 0, and both are
  // refused. The if chain below relies on this, as it would take the first match and ignore the
  // rest.
  for (const char *K : Kinds) Given += Cursor.Has(K);
  if (Given != 1) {
    Cursor.Fail("expected exactly one of \"hex\", \"file\", \"x509\", \"sha256_of\" and \"boot_order\"");
  }
  if (auto V = Cursor.Optional("hex")) {
    Out.From = DataSource::Kind::Hex;
    Out.Bytes = ReadHexBytes(*V, MaxBytes);
  } else if (auto V = Cursor.Optional("file")) {
    Out.From = DataSource::Kind::File;
    Out.File = ResolveScenarioPath(*V, /*MustExist=*/true);
  } else if (auto V = Cursor.Optional("x509")) {
    Out.From = DataSource::Kind::X509Lists;
    for (const JsonCursor &Name : V->Elements(16)) {
      Out.Names.push_back(Name.String(64));
      if (Out.Names.back().empty()) Name.Fail("expected a certificate's common name, got an empty string");
    }
    if (Out.Names.empty()) V->Fail("expected at least one certificate's common name");
  } else if (auto V = Cursor.Optional("sha256_of")) {
    Out.From = DataSource::Kind::Sha256List;
    for (const JsonCursor &Text : V->Elements(256)) Out.Names.push_back(Text.String(256));
    if (Out.Names.empty()) V->Fail("expected at least one text to hash");
  } else if (auto V = Cursor.Optional("boot_order")) {
    Out.From = DataSource::Kind::BootOrder;
    // UEFI stores BootOrder as 16-bit numbers, low byte first: option 0x0102 becomes 02 01. Unlike
    // the two list kinds, an empty array is not refused here and leaves Bytes empty.
    for (const JsonCursor &Option : V->Elements(256)) {
      uint16_t Number = static_cast<uint16_t>(Option.Unsigned(0xFFFF));
      Out.Bytes.push_back(static_cast<uint8_t>(Number));
      Out.Bytes.push_back(static_cast<uint8_t>(Number >> 8));
    }
  }
  const bool Generated = Out.From == DataSource::Kind::X509Lists || Out.From == DataSource::Kind::Sha256List;
  if (auto Owner = Cursor.Optional("owner")) {
    if (!Generated) Owner->Fail("\"owner\" applies only to generated signature lists (\"x509\", \"sha256_of\")");
    Out.Owner = ReadGuid(*Owner);
  } else if (Generated) {
    ParseGuid(kDefaultOwner, &Out.Owner);
  }
  return Out;
}

std::vector<VariableSpec> ReadVariablesSection(const JsonCursor &Cursor) {
  Cursor.Object({"SecureBoot", "PK", "KEK", "db", "dbx", "BootOrder"});
  std::vector<VariableSpec> Out;
  for (const KnownVariable &K : kKnown) {
    auto Value = Cursor.Optional(K.Name);
    // An absent key and an explicit null both end here, before any source is demanded.
    if (!Value || Value->IsNull()) continue;  // the platform has no such variable
    Value->Object({"hex", "file", "x509", "sha256_of", "boot_order", "owner", "attributes"});
    VariableSpec V;
    V.Name = K.Name16;
    V.DisplayName = K.Name;
    V.Guid = *K.Guid;
    V.Attributes = K.Attributes;
    // Replaces the table's attributes instead of adding to them: 7 on db keeps non-volatile, boot
    // and runtime access but drops the time-based authentication bit.
    if (auto A = Value->Optional("attributes")) V.Attributes = static_cast<uint32_t>(A->Unsigned(0xFFFFFFFF));
    V.Data = ReadDataSource(*Value, kMaxVariableBytes);
    Out.push_back(std::move(V));
  }
  return Out;
}

}  // namespace emuboot
