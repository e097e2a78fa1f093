// SPDX-License-Identifier: BSD-2-Clause-Patent
// Strict reading of one JSON file. nlohmann-json alone would keep the last of
// two equal keys and report a syntax error by byte position only; here a key
// given twice is an error, and a syntax error names the line, the column and
// the key that was being read when the text broke off.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace emuboot {

// Throws ScenarioError naming File (as the user gave it) on an unreadable
// file, malformed JSON or a repeated key.
nlohmann::json ReadJsonFile(const std::string &File);

// The same for text already in memory; File only names it in messages.
nlohmann::json ParseJsonText(const std::string &Text, const std::string &File);

}  // namespace emuboot
