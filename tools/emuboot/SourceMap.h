// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which file each part of a scenario came from. A variant scenario starts
// from the document of the scenario it extends and changes some of it; a
// problem in a value the variant set is the variant's, anything else is the
// base file's, and the message must name the right one.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "JsonPath.h"

namespace emuboot {

class SourceMap {
 public:
  explicit SourceMap(std::string DefaultFile) : mDefault(std::move(DefaultFile)) {}
  // Everything at or below Prefix comes from File; later claims win.
  void Claim(const JsonPath &Prefix, const std::string &File) { mClaims.emplace_back(Prefix, File); }
  const std::string &FileOf(const JsonPath &Path) const {
    for (auto It = mClaims.rbegin(); It != mClaims.rend(); ++It) {
      if (Path.StartsWith(It->first)) return It->second;
    }
    return mDefault;
  }

 private:
  std::string mDefault;
  std::vector<std::pair<JsonPath, std::string>> mClaims;
};

}  // namespace emuboot
