// SPDX-License-Identifier: BSD-2-Clause-Patent
// Strict reading of one JSON file. nlohmann-json alone would keep the last of
// two equal keys and report a syntax error by byte position only; here a key
// given twice is an error, and a syntax error names the line, the column and
// the key that was being read when the text broke off.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "ToolFiles.h"

namespace emuboot {

// Throws ScenarioError naming File (as the user gave it) on a file that is
// not a regular file, larger than any scenario (4 MiB) or unreadable, on
// malformed JSON or a repeated key. L: whether File's last component may be
// a link (a name already resolved may not).
nlohmann::json ReadJsonFile(const std::string &File, toolfiles::Links L = toolfiles::Links::Follow);

// The same for text already in memory; File only names it in messages.
nlohmann::json ParseJsonText(const std::string &Text, const std::string &File);

}  // namespace emuboot
