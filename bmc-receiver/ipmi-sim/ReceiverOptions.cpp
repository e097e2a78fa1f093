// SPDX-License-Identifier: BSD-2-Clause-Patent
// The loadlib option string taken apart.
#include "ReceiverOptions.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <set>
#include <vector>

namespace bmcreceiver {

namespace {

// Base 0 lets strtoull read "0x10" as 16 and "010" as 8. K and M multiply by 1024 and 1048576; any
// other rest of the text is refused. Out is set only on success.
bool ParseNumber(const std::string &Text, unsigned long long Max, unsigned long long *Out) {
  // strtoull takes a minus sign and wraps the value round to a huge number instead of failing.
  if (Text.empty() || Text[0] == '-' || Text[0] == '+') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would look
  // like a new one.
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
  // Dividing Max instead of multiplying Value keeps the test itself from overflowing. "1K" with a
  // Max of 255 compares 1 with 255 / 1024 = 0 and is refused.
  if (Value > Max / Scale) return false;
  *Out = Value * Scale;
  return true;
}

bool IsGuid(const std::string &Text) {
  if (Text.size() != 36) return false;
  for (size_t I = 0; I < Text.size(); I++) {
    // The groups of 8, 4, 4 and 4 digits end before positions 8, 13, 18 and 23; with the last 12
    // digits that makes 36 characters.
    const bool Dash = I == 8 || I == 13 || I == 18 || I == 23;
    // The cast matters: isxdigit is undefined for a negative char, which a byte above 0x7F can be.
    if (Dash ? Text[I] != '-' : !std::isxdigit(static_cast<unsigned char>(Text[I]))) return false;
  }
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
      // Checked before the increment below steps past the end of the text.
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
  // The last word has no blank after it to end it in the loop.
  if (InWord) Words->push_back(Word);
  return true;
}

}  // namespace

// Collects everything in a local copy and hands it over at the end, so Out is unchanged when any
// option is refused. A null or empty Text gives the defaults.
bool ParseReceiverOptions(const char *Text, ReceiverOptions *Out, std::string *Error) {
  ReceiverOptions Options;
  std::vector<std::string> Words;
  if (!SplitWords(Text != nullptr ? Text : "", &Words, Error)) return false;
  std::set<std::string> Seen;
  for (const std::string &Word : Words) {
    // Only the first "=" separates, so a value may contain more of them.
    const size_t Equals = Word.find('=');
    if (Equals == std::string::npos) {
      *Error = "option \"" + Word + "\" is not key=value";
      return false;
    }
    const std::string Key = Word.substr(0, Equals);
    const std::string Value = Word.substr(Equals + 1);
    // A repeated key is an error rather than a silent win for the later value.
    if (!Seen.insert(Key).second) {
      *Error = "option " + Key + " given twice";
      return false;
    }
    unsigned long long Number = 0;
    // Options stored as plain text share one branch through this pointer, which hides the
    // parameter Text inside the loop. Null means that the key is checked by a branch of its own or
    // is unknown. A new text option needs a line here and a place in the list of the last error
    // message.
    std::string *Text = Key == "log"               ? &Options.LogPath
                        : Key == "id-file"         ? &Options.IdFile
                        : Key == "log-service"     ? &Options.LogService
                        : Key == "sel-log"         ? &Options.SelLogPath
                        : Key == "sel-log-service" ? &Options.SelLogService
                        : Key == "system"          ? &Options.System
                        : Key == "storage"         ? &Options.Storage
                        : Key == "serial"          ? &Options.SerialNumber
                        : Key == "severity-map"    ? &Options.SeverityMap
                        : Key == "syslog"          ? &Options.Syslog
                                                   : nullptr;
    if (Text != nullptr) {
      if (Value.empty()) {
        *Error = "option " + Key + " needs a value";
        return false;
      }
      *Text = Value;
    } else if (Key == "system-guid") {
      if (!IsGuid(Value)) {
        *Error = "option system-guid takes a GUID (8-4-4-4-12 hex digits), not \"" + Value + "\"";
        return false;
      }
      Options.SystemGuid = Value;
    } else if (Key == "controller") {
      if (!ParseNumber(Value, 0xFF, &Number)) {
        *Error = "option controller takes a controller number 0-255, not \"" + Value + "\"";
        return false;
      }
      // The limit given to ParseNumber fits the field, so the cast loses nothing; raise one only
      // together with the other.
      Options.Controller = static_cast<uint8_t>(Number);
    } else if (Key == "group-gap") {
      if (!ParseNumber(Value, 86400, &Number)) {
        *Error = "option group-gap takes seconds 0-86400, not \"" + Value + "\"";
        return false;
      }
      Options.GroupGap = static_cast<unsigned>(Number);
    } else if (Key == "log-max-size") {
      // ParseNumber knows only an upper limit, so the lower one is tested here, after Number has
      // been set. The upper limit is 2^40 bytes, so "1048576M" is just accepted.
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
      // Zero is the IPMI completion code for success and so cannot stand for a refusal.
      if (!ParseNumber(Value, 0xFF, &Number) || Number == 0) {
        *Error = "option refuse-code takes a completion code 1-255, not \"" + Value + "\"";
        return false;
      }
      Options.RefuseCode = static_cast<uint8_t>(Number);
    } else {
      *Error = "unknown option " + Key +
               " (log, id-file, log-max-size, log-keep, log-service, sel-log, sel-log-service, system, storage, "
               "controller, system-guid, serial, severity-map, syslog, group-gap, refuse, refuse-code)";
      return false;
    }
  }
  // Done after the loop, so the order of log and id-file in the string does not matter. Without a
  // log there is no path to derive and IdFile stays empty.
  if (Options.IdFile.empty() && !Options.LogPath.empty()) Options.IdFile = Options.LogPath + kIdFileSuffix;
  *Out = Options;
  return true;
}

// Adds to Out line by line: entries already there remain unless the file names them, and a
// MessageId given twice keeps its last severity. On false, Out may already hold the entries of the
// lines before the bad one.
bool ReadSeverityMap(const std::string &Path, std::map<std::string, std::string> *Out, std::string *Error) {
  std::ifstream In(Path);
  if (!In) {
    *Error = "severity-map " + Path + " cannot be read";
    return false;
  }
  std::set<std::string> Known;
  size_t Count = 0;
  const bmcreport::MessageDefinition *Messages = bmcreport::MessageDefinitions(&Count);
  // Checking against the ids the decoder can produce turns a misspelt MessageId into an error
  // instead of an entry that matches nothing.
  for (size_t I = 0; I < Count; I++) Known.insert(bmcreport::MessageIdOf(Messages[I]));
  std::string Line;
  for (unsigned Number = 1; std::getline(In, Line); Number++) {
    const size_t Hash = Line.find('#');
    // Cuts the comment off before the words are counted, so one may follow an entry on the same
    // line.
    if (Hash != std::string::npos) Line.resize(Hash);
    std::istringstream Words(Line);
    std::string Id, Severity, Extra;
    // Blank and comment-only lines are skipped but still counted, so Number agrees with an
    // editor's line numbers.
    if (!(Words >> Id)) continue;
    const std::string Where = "severity-map " + Path + " line " + std::to_string(Number) + ": ";
    // Reading Extra has to fail: exactly two words make an entry. The severities are matched with
    // their case, so "warning" is refused.
    if (!(Words >> Severity) || (Words >> Extra) ||
        (Severity != "OK" && Severity != "Warning" && Severity != "Critical")) {
      *Error = Where + "give \"MessageId OK|Warning|Critical\"";
      return false;
    }
    if (Known.count(Id) == 0) {
      *Error = Where + "no entry carries MessageId " + Id;
      return false;
    }
    (*Out)[Id] = Severity;
  }
  return true;
}

}  // namespace bmcreceiver
