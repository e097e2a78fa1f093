// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ScenarioDocument.h"

#include <filesystem>

#include "JsonCursor.h"
#include "JsonFile.h"
#include "ServerNames.h"
#include "ScenarioPaths.h"

namespace emuboot {
namespace {

using Json = nlohmann::json;

constexpr size_t kMaxExtendsDepth = 8;

// "[json.exception.out_of_range.403] key 'x' not found" -> "key 'x' not found".
std::string PatchReason(const std::string &What) {
  size_t At = What.find("] ");
  return At == std::string::npos ? What : What.substr(At + 2);
}

// Where an applied operation put its value: the path, with an appended
// array element ("-") named by the index it received.
JsonPath TargetOf(const Json &Before, const std::string &Pointer) {
  // Before has to be the document as it was ahead of the change: appending to an array of three
  // elements puts the value at index 3, its old size.
  JsonPath Path = JsonPath::FromPointer(Pointer);
  if (Pointer.size() >= 2 && Pointer.compare(Pointer.size() - 2, 2, "/-") == 0) {
    std::string Parent = Pointer.substr(0, Pointer.size() - 2);
    JsonPath Resolved = JsonPath::FromPointer(Parent);
    try {
      const Json &Array = Before.at(Json::json_pointer(Parent));
      if (Array.is_array()) return Resolved.Index(Array.size());
    } catch (const Json::exception &) {
    }
    // With no array at the parent there is no index to give, so the parent itself is named.
    return Resolved;
  }
  return Path;
}

void ApplyChange(Json &Document, SourceMap &Sources, const JsonCursor &Change) {
  Change.Object({"op", "path", "value", "from"});
  const std::string Op = Change.Field("op").Choice({"add", "remove", "replace", "move", "copy", "test"});
  const std::string Pointer = Change.Field("path").String();
  const bool NeedsValue = Op == "add" || Op == "replace" || Op == "test";
  const bool NeedsFrom = Op == "move" || Op == "copy";
  if (NeedsValue && !Change.Has("value")) Change.Field("value");  // reports the missing key
  if (!NeedsValue && Change.Has("value")) Change.Field("value").Fail("\"" + Op + "\" takes no value");
  // Read only for its check, so a missing "from" or one that is not a string is reported by key.
  if (NeedsFrom) Change.Field("from").String();
  if (!NeedsFrom && Change.Has("from")) Change.Field("from").Fail("\"" + Op + "\" takes no \"from\"");
  if (!Pointer.empty() && Pointer[0] != '/') {
    Change.Field("path").Fail("expected a JSON pointer starting with \"/\", got " + Change.Field("path").Describe());
  }
  // Must run before the patch, while the array still has its old size.
  JsonPath Target = TargetOf(Document, Pointer);
  try {
    // Each change is a patch of its own, so an error points at the one that failed. The patch
    // works on a copy, and Document stays as it was if it throws. A "test" that does not match
    // throws as well.
    Document = Document.patch(Json::array({Change.Raw()}));
  } catch (const Json::exception &Error) {
    Change.Fail("cannot apply this change: " + PatchReason(Error.what()));
  }
  // "remove" and "test" put no value anywhere, so they leave nothing to claim.
  if (Op != "remove" && Op != "test") Sources.Claim(Target, Change.File());
}

ScenarioDocument Load(const std::string &File, std::vector<std::string> &Seen, toolfiles::Links L) {
  std::error_code Ignored;
  std::string Canonical = std::filesystem::weakly_canonical(File, Ignored).string();
  for (const std::string &S : Seen) {
    if (S == Canonical) throw ScenarioError(File, "extends", "the scenarios extend each other in a loop");
  }
  if (Seen.size() >= kMaxExtendsDepth) {
    throw ScenarioError(File, "extends", "more than " + std::to_string(kMaxExtendsDepth) + " levels of extends");
  }
  Seen.push_back(Canonical);

  Json Own = ReadJsonFile(File, L);
  auto OwnSources = std::make_shared<SourceMap>(File);
  JsonCursor Root(Own, OwnSources);
  if (!Own.is_object()) Root.Fail("expected the scenario as a JSON object, got " + Root.Describe());
  if (!Own.contains("extends")) return ScenarioDocument{std::move(Own), OwnSources, {File}};

  Root.Object({"extends", "name", "description", "changes"});
  const std::string BaseFile = ResolveScenarioPath(Root.Field("extends"), /*MustExist=*/true);
  ScenarioDocument Base = Load(BaseFile, Seen, toolfiles::Links::Refuse);
  Base.Chain.insert(Base.Chain.begin(), File);
  for (const char *Key : {"name", "description"}) {
    if (auto Text = Root.Optional(Key)) {
      Base.Document[Key] = Text->String();
      Base.Sources->Claim(JsonPath().Key(Key), File);
    }
  }
  if (auto Changes = Root.Optional("changes")) {
    for (const JsonCursor &Change : Changes->Elements()) ApplyChange(Base.Document, *Base.Sources, Change);
  }
  return Base;
}

}  // namespace

ScenarioDocument LoadScenarioDocument(const std::string &File) {
  std::vector<std::string> Seen;
  return Load(File, Seen, toolfiles::Links::Follow);
}

}  // namespace emuboot
