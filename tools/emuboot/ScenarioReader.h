// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reads a scenario file (and the scenarios it extends) into a checked
// Scenario. The sections are read by their own functions, one file each.
#pragma once
#include <string>

#include "JsonCursor.h"
#include "ServerNames.h"

namespace emuboot {

// Throws ScenarioError (file, key path, what was expected) on any problem.
Scenario ReadScenario(const std::string &File);

// --- sections (used by ReadScenario) ---------------------------------------------
PlatformSpec ReadPlatformSection(const JsonCursor &Cursor);
std::vector<VariableSpec> ReadVariablesSection(const JsonCursor &Cursor);
StorageSpec ReadStorageSection(const JsonCursor &Cursor);
ImageSpec ReadImage(const JsonCursor &Cursor);
DataSource ReadDataSource(const JsonCursor &Cursor, size_t MaxBytes);

}  // namespace emuboot
