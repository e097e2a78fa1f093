// SPDX-License-Identifier: BSD-2-Clause-Patent
// The plugin's option string, as the simulator's loadlib line gives it:
// blank-separated key=value words.
#pragma once
#include <cstdint>
#include <string>

namespace bmcreceiver {

struct ReceiverOptions {
  // The event log: one JSON line appended per report; none when empty.
  std::string LogPath;
  // The first Refusals requests are answered with RefuseCode and not stored.
  unsigned Refusals = 0;
  uint8_t RefuseCode = 0xC0;  // node busy
  uint32_t ManufacturerId = 0;  // set from the decoder's default
};

/**
  Parses "log=PATH refuse=N refuse-code=CODE manufacturer=ID" (numbers in
  decimal or 0x hex, every key optional, each at most once).

  @param Text   The options; null or empty for the defaults.
  @param Out    Receives the options.
  @param Error  Receives why the text was refused.

  @retval true   Parsed.
  @retval false  An unknown key, a repeated key, a word without "=", or a
                 number out of range (refuse-code 1-255, manufacturer 24 bits).
**/
bool ParseReceiverOptions(const char *Text, ReceiverOptions *Out, std::string *Error);

}  // namespace bmcreceiver
