// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "JsonCursor.h"

#include <algorithm>
#include <cctype>

#include "ServerNames.h"

namespace emuboot {

using Json = nlohmann::json;

void JsonCursor::Fail(const std::string &Problem) const { throw ScenarioError(File(), mPath.Text(), Problem); }

std::string JsonCursor::Describe() const {
  switch (mValue->type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return mValue->get<bool>() ? "true" : "false";
    case Json::value_t::string: {
      std::string Text = mValue->get<std::string>();
      if (Text.size() > 40) Text = Text.substr(0, 40) + "...";
      return "the string " + Json(Text).dump();
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "the number " + mValue->dump();
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    default:
      return "a value of another kind";
  }
}

const JsonCursor &JsonCursor::Object(std::initializer_list<const char *> Allowed) const {
  if (!mValue->is_object()) Fail("expected an object, got " + Describe());
  for (auto It = mValue->begin(); It != mValue->end(); ++It) {
    bool Known = std::any_of(Allowed.begin(), Allowed.end(), [&](const char *K) { return It.key() == K; });
    if (!Known) {
      std::string List;
      for (const char *K : Allowed) List += (List.empty() ? "" : ", ") + std::string(K);
      // Thrown directly, because Fail would report the object's path; here the path and the file
      // looked up are those of the unknown key.
      throw ScenarioError(mSources->FileOf(mPath.Key(It.key())), mPath.Key(It.key()).Text(),
                          "unknown key; expected one of: " + List);
    }
  }
  return *this;
}

// False for a value that is no object, where Field and Optional throw. A key set to null counts as
// present.
bool JsonCursor::Has(const char *Key) const { return mValue->is_object() && mValue->contains(Key); }

JsonCursor JsonCursor::Field(const char *Key) const {
  if (!mValue->is_object()) Fail("expected an object, got " + Describe());
  auto It = mValue->find(Key);
  // The file is looked up for the object, since the absent key has no place of its own.
  if (It == mValue->end()) throw ScenarioError(File(), mPath.Key(Key).Text(), "missing key");
  return JsonCursor(*It, mSources, mPath.Key(Key));
}

std::optional<JsonCursor> JsonCursor::Optional(const char *Key) const {
  if (!mValue->is_object()) Fail("expected an object, got " + Describe());
  auto It = mValue->find(Key);
  // Only an absent key gives nullopt; a null value gives a cursor, whose typed accessors then
  // reject it.
  if (It == mValue->end()) return std::nullopt;
  return JsonCursor(*It, mSources, mPath.Key(Key));
}

std::vector<std::pair<std::string, JsonCursor>> JsonCursor::Members() const {
  if (!mValue->is_object()) Fail("expected an object, got " + Describe());
  std::vector<std::pair<std::string, JsonCursor>> Out;
  for (auto It = mValue->begin(); It != mValue->end(); ++It) {
    Out.emplace_back(It.key(), JsonCursor(It.value(), mSources, mPath.Key(It.key())));
  }
  return Out;
}

std::vector<JsonCursor> JsonCursor::Elements(size_t MaxCount) const {
  if (!mValue->is_array()) Fail("expected an array, got " + Describe());
  if (mValue->size() > MaxCount) {
    Fail("expected at most " + std::to_string(MaxCount) + " elements, got " + std::to_string(mValue->size()));
  }
  std::vector<JsonCursor> Out;
  for (size_t I = 0; I < mValue->size(); ++I) Out.emplace_back((*mValue)[I], mSources, mPath.Index(I));
  return Out;
}

uint64_t JsonCursor::Unsigned(uint64_t Max, uint64_t Min) const {
  const std::string Expected = "expected an integer from " + std::to_string(Min) + " to " + std::to_string(Max) +
                               " (a number, or a string in decimal or 0x hex)";
  uint64_t Value = 0;
  // Tested first because is_number_integer is also true for unsigned numbers, and values above
  // INT64_MAX would not survive int64_t.
  if (mValue->is_number_unsigned()) {
    Value = mValue->get<uint64_t>();
  } else if (mValue->is_number_integer()) {
    if (mValue->get<int64_t>() < 0) Fail(Expected + ", got " + Describe());
    Value = static_cast<uint64_t>(mValue->get<int64_t>());
  } else if (mValue->is_string()) {
    const std::string Text = mValue->get<std::string>();
    // A bare "0x" is not taken as hex; it is read as decimal and fails at the 'x'.
    bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    const std::string Digits = Hex ? Text.substr(2) : Text;
    const uint64_t Base = Hex ? 16 : 10;
    // UINT64_MAX has 16 hex or 20 decimal digits, so longer text is refused, even with leading
    // zeros.
    if (Digits.empty() || Digits.size() > (Hex ? 16u : 20u)) Fail(Expected + ", got " + Describe());
    for (char C : Digits) {
      int D = std::isdigit(static_cast<unsigned char>(C)) ? C - '0'
              : (Hex && std::isxdigit(static_cast<unsigned char>(C))) ? std::tolower(static_cast<unsigned char>(C)) - 'a' + 10
                                                                     : -1;
      if (D < 0) Fail(Expected + ", got " + Describe());
      // Tests for overflow before multiplying. For 18446744073709551616 the last step has Value
      // 1844674407370955161 and D 6; (UINT64_MAX - 6) / 10 is 1844674407370955160, which is
      // smaller, so it fails. With a last digit of 5 the two are equal and UINT64_MAX is accepted.
      if (Value > (UINT64_MAX - static_cast<uint64_t>(D)) / Base) Fail(Expected + ", got " + Describe());
      Value = Value * Base + static_cast<uint64_t>(D);
    }
  } else {
    Fail(Expected + ", got " + Describe());
  }
  if (Value < Min || Value > Max) Fail(Expected + ", got " + Describe());
  return Value;
}

bool JsonCursor::Bool() const {
  if (!mValue->is_boolean()) Fail("expected true or false, got " + Describe());
  return mValue->get<bool>();
}

std::string JsonCursor::String(size_t MaxLength) const {
  if (!mValue->is_string()) Fail("expected a string, got " + Describe());
  std::string Text = mValue->get<std::string>();
  if (Text.size() > MaxLength) {
    Fail("expected a string of at most " + std::to_string(MaxLength) + " characters, got " +
         std::to_string(Text.size()));
  }
  return Text;
}

std::string JsonCursor::Choice(std::initializer_list<const char *> Choices) const {
  std::string List;
  for (const char *C : Choices) List += (List.empty() ? "" : ", ") + Json(C).dump();
  if (!mValue->is_string()) Fail("expected one of " + List + ", got " + Describe());
  std::string Text = mValue->get<std::string>();
  for (const char *C : Choices) {
    if (Text == C) return Text;
  }
  // Fail never returns, so no return statement is needed after the loop.
  Fail("expected one of " + List + ", got " + Describe());
}

}  // namespace emuboot
