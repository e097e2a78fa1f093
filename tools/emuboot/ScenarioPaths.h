// SPDX-License-Identifier: BSD-2-Clause-Patent
// File names inside a scenario. A scenario may come from someone else, so a
// name it gives is read only below the scenario's own directory: relative,
// without "..", and, once every symbolic link on the way is followed
// (realpath), still below the real directory of the file that named it.
// Names given on the command line are the user's own and are taken as they
// stand.
#pragma once
#include <string>

namespace emuboot {

class JsonCursor;

// The resolved (absolute, link-free) path Cursor's string names; fails with
// a message naming the key when the name is absolute, climbs out with "..",
// leads out of the directory through a link, names something other than a
// regular file, or (when MustExist) names nothing.
std::string ResolveScenarioPath(const JsonCursor &Cursor, bool MustExist);

// The directory part of a file name ("." for a bare name).
std::string DirectoryOf(const std::string &File);

}  // namespace emuboot
