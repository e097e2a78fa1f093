// SPDX-License-Identifier: BSD-2-Clause-Patent
// What one boot did, gathered from the platform and the TPM after the
// drivers ran, as one JSON document; the text summary is printed from the
// same document, so both always tell the same story.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ServerNames.h"

namespace emuboot {

// Debug levels as the drivers print them.
enum class LogFilter { None, Error, Warn, Info, All };
bool ParseLogFilter(const std::string &Text, LogFilter *Filter);
bool LogLevelShown(uint64_t Level, LogFilter Filter);
std::string LogLevelName(uint64_t Level);

// Image: show only that driver's log lines; empty for all. Every text that
// came from the scenario, a device or a driver's log is escaped (Shown), in
// the document and so in the text summary.
nlohmann::json BuildBootReport(EmulatedServer &Server, const BootOutcome &Outcome, LogFilter Filter,
                               const std::string &Image);
// The summary as a firmware engineer reads it: log first, then the tables.
std::string RenderBootReport(const nlohmann::json &Report);

}  // namespace emuboot
