// SPDX-License-Identifier: BSD-2-Clause-Patent
// File names inside a scenario. A scenario may come from someone else, so a
// name it gives is read only below the scenario's own directory: relative,
// without "..", resolved against the directory of the file that named it.
// Names given on the command line are the user's own and are taken as they
// stand.
#pragma once
#include <string>

namespace emuboot {

class JsonCursor;

// The path Cursor's string names, resolved as above; fails with a message
// naming the key when the name is absolute, climbs out with "..", or (when
// MustExist) names no regular file.
std::string ResolveScenarioPath(const JsonCursor &Cursor, bool MustExist);

// The directory part of a file name ("." for a bare name).
std::string DirectoryOf(const std::string &File);

}  // namespace emuboot
