// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ScenarioPaths.h"

#include <filesystem>

#include "JsonCursor.h"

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
  std::filesystem::path Full = std::filesystem::path(DirectoryOf(Cursor.File())) / Relative;
  if (MustExist) {
    std::error_code Error;
    if (!std::filesystem::exists(Full, Error)) Cursor.Fail("file not found: " + Full.string());
    if (!std::filesystem::is_regular_file(Full, Error)) Cursor.Fail("not a regular file: " + Full.string());
  }
  return Full.lexically_normal().string();
}

}  // namespace emuboot
