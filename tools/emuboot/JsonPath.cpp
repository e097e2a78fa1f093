// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "JsonPath.h"

#include <algorithm>
#include <cctype>

namespace emuboot {

JsonPath JsonPath::Key(const std::string &Name) const {
  JsonPath Out = *this;
  Out.mTokens.push_back({false, Name});
  return Out;
}

JsonPath JsonPath::Index(size_t N) const {
  JsonPath Out = *this;
  Out.mTokens.push_back({true, std::to_string(N)});
  return Out;
}

std::string JsonPath::Text() const {
  std::string Out;
  for (const Token &T : mTokens) {
    if (T.IsIndex) {
      Out += "[" + T.Name + "]";
    } else {
      if (!Out.empty()) Out += '.';
      Out += T.Name;
    }
  }
  return Out;
}

bool JsonPath::StartsWith(const JsonPath &Prefix) const {
  if (Prefix.mTokens.size() > mTokens.size()) return false;
  return std::equal(Prefix.mTokens.begin(), Prefix.mTokens.end(), mTokens.begin());
}

JsonPath JsonPath::FromPointer(const std::string &Pointer) {
  JsonPath Out;
  size_t At = 0;
  while (At < Pointer.size() && Pointer[At] == '/') {
    size_t End = Pointer.find('/', At + 1);
    if (End == std::string::npos) End = Pointer.size();
    std::string Raw = Pointer.substr(At + 1, End - At - 1);
    std::string Name;
    for (size_t I = 0; I < Raw.size(); ++I) {
      // Decoding each escape once, left to right, turns "~01" into "~1" and not on into "/".
      if (Raw[I] == '~' && I + 1 < Raw.size() && (Raw[I + 1] == '0' || Raw[I + 1] == '1')) {
        Name += Raw[I + 1] == '0' ? '~' : '/';
        ++I;
      } else {
        Name += Raw[I];
      }
    }
    // The pointer alone cannot tell an object key "12" from an index, so such a key becomes an
    // index token and does not equal Key("12").
    bool Digits = !Name.empty() && std::all_of(Name.begin(), Name.end(), [](char C) { return std::isdigit(static_cast<unsigned char>(C)); });
    Out.mTokens.push_back({Digits, Name});
    At = End;
  }
  return Out;
}

}  // namespace emuboot
