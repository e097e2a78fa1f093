// SPDX-License-Identifier: BSD-2-Clause-Patent
// Hex and text for every host tool: parsing the hex a user pastes (a
// captured BMC request, an NV dump, a scenario's bytes) and writing bytes,
// numbers and device text the way the tools show them.
//
// One hex grammar everywhere: pairs of hex digits (either case), each byte
// exactly two digits, optionally separated by blanks, tabs, newlines,
// colons, commas or dashes ("01 02", "01:02", "01-02", "0102" are the same
// two bytes), with an optional "0x" before any group. A separator never
// splits a byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tooltext {

// The value of one hex digit, -1 for any other character.
int HexDigitValue(char C);
// A character the grammar above allows between bytes.
bool IsHexSeparator(char C);

// Parses Text by the grammar above into *Bytes. False, with *Problem saying
// what and where, on any other character, a split byte or an odd digit count.
bool ParseHex(const std::string &Text, std::vector<uint8_t> *Bytes, std::string *Problem);

// "0a1b2c" (lower case, no separators).
std::string HexString(const uint8_t *Data, size_t Length);
inline std::string HexString(const std::vector<uint8_t> &Bytes) { return HexString(Bytes.data(), Bytes.size()); }
// "0a 1b 2c" (lower case, one blank between bytes); "" for no bytes.
std::string HexSpaced(const uint8_t *Data, size_t Length);
inline std::string HexSpaced(const std::vector<uint8_t> &Bytes) { return HexSpaced(Bytes.data(), Bytes.size()); }
// "0x01800107" style for one number: at least MinDigits digits, upper case
// as the TPM and UEFI documents print handles, codes and IDs.
std::string Hex(uint64_t Value, int MinDigits = 0);

// Printable ASCII as is, '\', the characters of AlsoEscaped and anything else
// as \xNN: the result is plain ASCII, and the text cannot forge an escape.
std::string Escaped(const std::string &Text, const char *AlsoEscaped);
// As Escaped, with '"' escaped too, so text from a device or a scenario
// never carries control bytes into a terminal or a log, nor ends a quote.
std::string Printable(const std::string &Text);
// Left-justified to Width characters (never cut; one blank after a longer text).
std::string Pad(const std::string &Text, size_t Width);

}  // namespace tooltext
