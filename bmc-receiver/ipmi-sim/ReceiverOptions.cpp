// SPDX-License-Identifier: BSD-2-Clause-Patent
// The loadlib option string taken apart.
#include "ReceiverOptions.h"

#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

#include "bmc-report/SelRecord.h"

namespace bmcreceiver {

namespace {

bool ParseNumber(const std::string &Text, unsigned long Max, unsigned long *Out) {
  if (Text.empty() || Text[0] == '-' || Text[0] == '+') return false;
  errno = 0;
  char *End = nullptr;
  const unsigned long Value = std::strtoul(Text.c_str(), &End, 0);
  if (errno != 0 || End == nullptr || *End != 0 || Value > Max) return false;
  *Out = Value;
  return true;
}

}  // namespace

bool ParseReceiverOptions(const char *Text, ReceiverOptions *Out, std::string *Error) {
  ReceiverOptions Options;
  Options.ManufacturerId = bmcreport::kDefaultManufacturerId;
  std::istringstream Words(Text != nullptr ? Text : "");
  std::string Word;
  std::set<std::string> Seen;
  while (Words >> Word) {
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
    unsigned long Number = 0;
    if (Key == "log") {
      if (Value.empty()) {
        *Error = "option log needs a path";
        return false;
      }
      Options.LogPath = Value;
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
    } else if (Key == "manufacturer") {
      if (!ParseNumber(Value, 0xFFFFFF, &Number)) {
        *Error = "option manufacturer takes a 24-bit IANA enterprise number, not \"" + Value + "\"";
        return false;
      }
      Options.ManufacturerId = static_cast<uint32_t>(Number);
    } else {
      *Error = "unknown option " + Key + " (log, refuse, refuse-code, manufacturer)";
      return false;
    }
  }
  *Out = Options;
  return true;
}

}  // namespace bmcreceiver
