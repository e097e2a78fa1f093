// SPDX-License-Identifier: BSD-2-Clause-Patent
// The key path of a value in a JSON document, written as a reader of the
// scenario would look for it: storage.scsi_adapters[1].targets[2].serial.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace emuboot {

class JsonPath {
 public:
  struct Token {
    bool IsIndex;
    std::string Name;  // the key, or the index in decimal
    bool operator==(const Token &O) const { return IsIndex == O.IsIndex && Name == O.Name; }
  };

  JsonPath Key(const std::string &Name) const;
  JsonPath Index(size_t N) const;
  std::string Text() const;
  const std::vector<Token> &Tokens() const { return mTokens; }
  // True when this path is Prefix or lies below it.
  bool StartsWith(const JsonPath &Prefix) const;

  // From an RFC 6901 JSON pointer ("/storage/scsi_adapters/0"); a token of
  // digits counts as an array index.
  static JsonPath FromPointer(const std::string &Pointer);

 private:
  std::vector<Token> mTokens;
};

}  // namespace emuboot
