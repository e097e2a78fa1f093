// SPDX-License-Identifier: BSD-2-Clause-Patent
// The loadlib option string taken apart.
#include "ReceiverOptions.h"

#include <cerrno>
#include <cstdlib>
#include <set>
#include <vector>

namespace bmcreceiver {

namespace {

bool ParseNumber(const std::string &Text, unsigned long long Max, unsigned long long *Out) {
  if (Text.empty() || Text[0] == '-' || Text[0] == '+') return false;
  errno = 0;
  char *End = nullptr;
  unsigned long long Value = std::strtoull(Text.c_str(), &End, 0);
  if (errno != 0 || End == nullptr || End == Text.c_str()) return false;
  const std::string Suffix = End;
  unsigned long long Scale = 1;
  if (Suffix == "K" || Suffix == "k") {
    Scale = 1024;
  } else if (Suffix == "M" || Suffix == "m") {
    Scale = 1024 * 1024;
  } else if (!Suffix.empty()) {
    return false;
  }
  if (Value > Max / Scale) return false;
  *Out = Value * Scale;
  return true;
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n'; }

// The words of Text: blanks separate them, a backslash takes the next
// character as it is.
bool SplitWords(const std::string &Text, std::vector<std::string> *Words, std::string *Error) {
  std::string Word;
  bool InWord = false;
  for (size_t I = 0; I < Text.size(); I++) {
    if (Text[I] == '\\') {
      if (I + 1 == Text.size()) {
        *Error = "options end in a backslash (write \"\\ \" for a blank, \"\\\\\" for a backslash)";
        return false;
      }
      Word += Text[++I];
      InWord = true;
    } else if (IsBlank(Text[I])) {
      if (InWord) Words->push_back(Word);
      Word.clear();
      InWord = false;
    } else {
      Word += Text[I];
      InWord = true;
    }
  }
  if (InWord) Words->push_back(Word);
  return true;
}

}  // namespace

bool ParseReceiverOptions(const char *Text, ReceiverOptions *Out, std::string *Error) {
  ReceiverOptions Options;
  std::vector<std::string> Words;
  if (!SplitWords(Text != nullptr ? Text : "", &Words, Error)) return false;
  std::set<std::string> Seen;
  for (const std::string &Word : Words) {
    const size_t Equals = Word.find('=');
    if (Equals == std::string::npos) {
      *Error = "option \"" + Word + "\" is not key=value";
      return false;
    }
    const std::string Key = Word.substr(0, Equals);
    const std::string Value = Word.substr(Equals + 1);
    if (!Seen.insert(Key).second) {
      *Error = "option " + Key + " given twice";
      return false;
    }
    unsigned long long Number = 0;
    if (Key == "log" || Key == "id-file" || Key == "log-service") {
      if (Value.empty()) {
        *Error = "option " + Key + " needs a path";
        return false;
      }
      (Key == "log" ? Options.LogPath : Key == "id-file" ? Options.IdFile : Options.LogService) = Value;
    } else if (Key == "log-max-size") {
      if (!ParseNumber(Value, 1ull << 40, &Number) || Number < kMinLogMaxSize) {
        *Error = "option log-max-size takes a size of at least 4096 bytes (K, M allowed), not \"" + Value + "\"";
        return false;
      }
      Options.LogMaxSize = Number;
    } else if (Key == "log-keep") {
      if (!ParseNumber(Value, 99, &Number)) {
        *Error = "option log-keep takes a count 0-99, not \"" + Value + "\"";
        return false;
      }
      Options.LogKeep = static_cast<unsigned>(Number);
    } else if (Key == "refuse") {
      if (!ParseNumber(Value, 1000000, &Number)) {
        *Error = "option refuse takes a count, not \"" + Value + "\"";
        return false;
      }
      Options.Refusals = static_cast<unsigned>(Number);
    } else if (Key == "refuse-code") {
      if (!ParseNumber(Value, 0xFF, &Number) || Number == 0) {
        *Error = "option refuse-code takes a completion code 1-255, not \"" + Value + "\"";
        return false;
      }
      Options.RefuseCode = static_cast<uint8_t>(Number);
    } else {
      *Error = "unknown option " + Key + " (log, id-file, log-max-size, log-keep, log-service, refuse, refuse-code)";
      return false;
    }
  }
  if (Options.IdFile.empty() && !Options.LogPath.empty()) Options.IdFile = Options.LogPath + kIdFileSuffix;
  *Out = Options;
  return true;
}

}  // namespace bmcreceiver
