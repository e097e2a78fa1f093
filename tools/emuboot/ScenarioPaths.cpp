// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ScenarioPaths.h"

#include <sys/stat.h>

#include <filesystem>

#include "JsonCursor.h"
#include "ToolFiles.h"

namespace emuboot {

std::string DirectoryOf(const std::string &File) {
  std::filesystem::path Parent = std::filesystem::path(File).parent_path();
  return Parent.empty() ? std::string(".") : Parent.string();
}

std::string ResolveScenarioPath(const JsonCursor &Cursor, bool MustExist) {
  const std::string Name = Cursor.String(1024);
  if (Name.empty()) Cursor.Fail("expected a file name, got an empty string");
  std::filesystem::path Relative(Name);
  if (Relative.is_absolute()) {
    Cursor.Fail("expected a file name relative to the scenario's directory, got the absolute path " + Name);
  }
  for (const auto &Part : Relative) {
    if (Part == "..") Cursor.Fail("expected a file name below the scenario's directory, got " + Name + " (\"..\")");
  }
  const std::string Shown = (std::filesystem::path(DirectoryOf(Cursor.File())) / Relative).lexically_normal().string();
  // Links are followed first and the rule applied to where they lead: a
  // link beside the scenario may name another file below its directory,
  // never one outside it. The directory is the scenario file's own, its
  // links followed too.
  std::string Directory, Resolved;
  try {
    Directory = DirectoryOf(toolfiles::ResolvePath(Cursor.File(), false, "scenario"));
    Resolved = toolfiles::ResolvePath(Directory + "/" + Relative.lexically_normal().string(), !MustExist, "file");
  } catch (const toolfiles::FileError &Error) {
    if (Error.Problem() == toolfiles::FileError::Kind::Missing) Cursor.Fail("file not found: " + Shown);
    Cursor.Fail("cannot use " + Shown + ": " + Error.Reason());
  }
  if (!toolfiles::IsBelow(Resolved, Directory)) {
    Cursor.Fail("expected a file below the scenario's directory, got " + Shown + ", which leads to " + Resolved);
  }
  struct stat Info {};
  const bool Exists = ::lstat(Resolved.c_str(), &Info) == 0;
  if (MustExist && !Exists) Cursor.Fail("file not found: " + Shown);
  if (Exists && !S_ISREG(Info.st_mode)) Cursor.Fail("not a regular file: " + Shown);
  // The resolved name is what the tool opens: what was checked is what is read.
  return Resolved;
}

}  // namespace emuboot
