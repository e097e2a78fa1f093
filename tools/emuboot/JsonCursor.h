// SPDX-License-Identifier: BSD-2-Clause-Patent
// Typed, checked access to one value of a scenario document. Every accessor
// either returns what the scenario says or throws a ScenarioError naming the
// file, the key path and what was expected; none of them substitutes a
// default for a value that is present but wrong.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "JsonPath.h"
#include "SourceMap.h"

namespace emuboot {

class JsonCursor {
 public:
  JsonCursor(const nlohmann::json &Value, std::shared_ptr<const SourceMap> Sources, JsonPath Path = {})
      : mValue(&Value), mSources(std::move(Sources)), mPath(std::move(Path)) {}

  const std::string &File() const { return mSources->FileOf(mPath); }
  const JsonPath &Path() const { return mPath; }
  const nlohmann::json &Raw() const { return *mValue; }
  // A cursor on another value (one that outlives it) at Path of the same
  // document, for defaults read through the same checks.
  JsonCursor With(const nlohmann::json &Value, JsonPath Path) const { return JsonCursor(Value, mSources, std::move(Path)); }

  // --- objects -----------------------------------------------------------------
  // Fails unless the value is an object whose keys are all in Allowed; the
  // message lists the keys that are known.
  const JsonCursor &Object(std::initializer_list<const char *> Allowed) const;
  bool Has(const char *Key) const;
  // A key that must be present.
  JsonCursor Field(const char *Key) const;
  // A key that may be left out.
  std::optional<JsonCursor> Optional(const char *Key) const;
  // Every member, in document order (objects used as maps).
  std::vector<std::pair<std::string, JsonCursor>> Members() const;

  // --- arrays --------------------------------------------------------------------
  std::vector<JsonCursor> Elements(size_t MaxCount = SIZE_MAX) const;

  // --- scalars -------------------------------------------------------------------
  bool IsNull() const { return mValue->is_null(); }
  bool IsString() const { return mValue->is_string(); }
  bool IsObject() const { return mValue->is_object(); }
  bool IsArray() const { return mValue->is_array(); }
  // A JSON number, or a string in decimal or "0x" hex, from Min to Max.
  uint64_t Unsigned(uint64_t Max, uint64_t Min = 0) const;
  bool Bool() const;
  // A string of at most MaxLength bytes (the length a device field holds).
  std::string String(size_t MaxLength = 4096) const;
  // A string that must be one of Choices.
  std::string Choice(std::initializer_list<const char *> Choices) const;

  [[noreturn]] void Fail(const std::string &Problem) const;
  // How the value looks, for messages: the string "abc", the number 3.5, an array...
  std::string Describe() const;

 private:
  const nlohmann::json *mValue;
  std::shared_ptr<const SourceMap> mSources;
  JsonPath mPath;
};

}  // namespace emuboot
