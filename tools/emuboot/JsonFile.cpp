// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "JsonFile.h"

#include <set>
#include <vector>

#include "JsonPath.h"
#include "ServerNames.h"

namespace emuboot {
namespace {

using Json = nlohmann::json;

// A scenario is a description, the largest of ours 6 KiB; 4 MiB leaves room
// for variable data given inline as hex (a large db, 1 MiB, written out).
constexpr size_t kMaxScenarioFileBytes = 4u << 20;

// Follows the parser through the document so that, when it stops, the key
// path of the value it was reading is known. It also refuses repeated keys.
class PathTracker : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t &) override { return Value(); }
  bool string(string_t &) override { return Value(); }
  bool binary(binary_t &) override { return Value(); }

  bool start_object(std::size_t) override {
    mStack.push_back(Frame{false, 0, {}, {}});
    return true;
  }
  bool key(string_t &Key) override {
    Frame &Top = mStack.back();
    Top.Key = Key;
    // Seen belongs to one open object, so {"a":{"x":1},"b":{"x":2}} passes while {"x":1,"x":2}
    // stops here. Top.Key is set beforehand so that the path includes the repeated key.
    if (!Top.Seen.insert(Key).second) {
      mProblem = "key given twice (a JSON reader would silently keep only the last one)";
      mProblemPath = Path();
      return false;
    }
    return true;
  }
  bool end_object() override {
    mStack.pop_back();
    // The closed object is itself a finished value, so it is counted in the enclosing array, which
    // is on top only after the pop.
    return Value();
  }
  bool start_array(std::size_t) override {
    mStack.push_back(Frame{true, 0, {}, {}});
    return true;
  }
  bool end_array() override {
    mStack.pop_back();
    return Value();
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &Error) override {
    mProblem = "malformed JSON " + Reason(Error.what());
    mProblemPath = Path();
    return false;
  }

  const std::string &Problem() const { return mProblem; }
  const std::string &ProblemPath() const { return mProblemPath; }

 private:
  struct Frame {
    bool IsArray;
    size_t Index;  // elements completed so far (arrays)
    std::string Key;  // the last key read (objects)
    std::set<std::string> Seen;
  };

  bool Value() {
    if (!mStack.empty() && mStack.back().IsArray) ++mStack.back().Index;
    return true;
  }

  std::string Path() const {
    JsonPath P;
    for (const Frame &F : mStack) {
      if (F.IsArray) {
        // The count of finished elements is the zero-based index of the current one: in [7, {"a":
        // with the value malformed, the path is element 1, then key a.
        P = P.Index(F.Index);
      } else if (!F.Key.empty()) {
        P = P.Key(F.Key);
      }
    }
    return P.Text();
  }

  // "[json.exception.parse_error.101] parse error at line 3, column 5: syntax
  // error ..." becomes "at line 3, column 5: syntax error ...".
  static std::string Reason(const std::string &What) {
    // The id in brackets is spelled parse_error with an underscore, so it does not match; a
    // message without the marker is kept whole.
    const std::string Marker = "parse error ";
    size_t At = What.find(Marker);
    std::string Rest = At == std::string::npos ? What : What.substr(At + Marker.size());
    return Rest;
  }

  std::vector<Frame> mStack;
  std::string mProblem;
  std::string mProblemPath;
};

}  // namespace

Json ParseJsonText(const std::string &Text, const std::string &File) {
  PathTracker Tracker;
  if (!Json::sax_parse(Text, &Tracker)) {
    throw ScenarioError(File, Tracker.ProblemPath(), Tracker.Problem());
  }
  Json Document = Json::parse(Text, nullptr, /*allow_exceptions=*/false);
  if (Document.is_discarded()) throw ScenarioError(File, "", "malformed JSON");
  return Document;
}

Json ReadJsonFile(const std::string &File, toolfiles::Links L) {
  std::vector<uint8_t> Text;
  try {
    Text = toolfiles::ReadRegularFile(File, kMaxScenarioFileBytes, "scenario", L);
  } catch (const toolfiles::FileError &Error) {
    throw ScenarioError(File, "", "cannot read the file: " + Error.Reason());
  }
  return ParseJsonText(std::string(Text.begin(), Text.end()), File);
}

}  // namespace emuboot
