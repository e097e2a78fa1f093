// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "RegistryFiles.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "ToolFiles.h"

namespace redfish {

namespace {

constexpr size_t kMaxRegistryBytes = 4u << 20;

// The name becomes part of a URI: only characters that need no escaping.
bool UriSafe(const std::string &Name) {
  return !Name.empty() && Name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                              std::string::npos;
}

RegistryFile ReadOne(const std::filesystem::path &Path) {
  const std::string Name = Path.filename().string();
  if (!UriSafe(Name)) throw RegistryError("registry " + Path.string() + ": its name holds characters a URI would escape");
  std::vector<uint8_t> Bytes;
  try {
    Bytes = toolfiles::ReadRegularFile(Path.string(), kMaxRegistryBytes, "registry");
  } catch (const toolfiles::FileError &Error) {
    throw RegistryError(Error.what());
  }
  RegistryFile R;
  R.FileName = Name;
  R.Text.assign(Bytes.begin(), Bytes.end());
  const nlohmann::json J = nlohmann::json::parse(R.Text, nullptr, false);
  auto Text = [&](const char *Key) -> std::string {
    if (!J.is_object() || !J.contains(Key) || !J[Key].is_string() || J[Key].get<std::string>().empty())
      throw RegistryError("registry " + Path.string() + ": no \"" + Key + "\" string (not a #MessageRegistry)");
    return J[Key].get<std::string>();
  };
  if (J.is_discarded()) throw RegistryError("registry " + Path.string() + ": does not parse as JSON");
  if (Text("@odata.type").find("MessageRegistry") == std::string::npos || !J.contains("Messages") ||
      !J["Messages"].is_object())
    throw RegistryError("registry " + Path.string() + ": not a #MessageRegistry with \"Messages\"");
  R.Id = Text("Id");
  if (!UriSafe(R.Id)) throw RegistryError("registry " + Path.string() + ": its Id holds characters a URI would escape");
  R.Language = Text("Language");
  const std::string Version = Text("RegistryVersion");
  const size_t LastDot = Version.rfind('.');
  if (LastDot == std::string::npos || Version.find('.') == LastDot)
    throw RegistryError("registry " + Path.string() + ": RegistryVersion " + Version + " is not MAJOR.MINOR.ERRATA");
  R.Registry = Text("RegistryPrefix") + "." + Version.substr(0, LastDot);
  return R;
}

}  // namespace

std::vector<RegistryFile> LoadRegistries(const std::string &Directory) {
  std::vector<std::filesystem::path> Paths;
  std::error_code Error;
  std::filesystem::directory_iterator It(Directory, Error);
  if (Error) throw RegistryError("registry directory " + Directory + ": " + Error.message());
  for (; It != std::filesystem::directory_iterator(); It.increment(Error)) {
    if (It->path().extension() == ".json") Paths.push_back(It->path());
  }
  if (Error) throw RegistryError("registry directory " + Directory + ": " + Error.message());
  std::sort(Paths.begin(), Paths.end());
  std::vector<RegistryFile> Out;
  std::set<std::string> Ids;
  for (const auto &P : Paths) {
    Out.push_back(ReadOne(P));
    if (!Ids.insert(Out.back().Id).second)
      throw RegistryError("registry " + P.string() + ": a second registry with Id " + Out.back().Id);
  }
  return Out;
}

}  // namespace redfish
