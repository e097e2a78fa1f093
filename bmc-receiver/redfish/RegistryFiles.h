// SPDX-License-Identifier: BSD-2-Clause-Patent
// The message registries a service publishes: every *.json of one
// directory, each a #MessageRegistry resource, served as the file stands.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace redfish {

struct RegistryFile {
  std::string Id;        // the registry's "Id", e.g. Corvane.1.0.0
  std::string Registry;  // RegistryPrefix.Major.Minor, the MessageIds' prefix
  std::string Language;
  std::string FileName;  // its name in the directory, also the last step of its Location URI
  std::string Text;      // the file's bytes
};

// A registry directory or file that cannot be published.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every *.json of Directory, sorted by name. Throws RegistryError for a
// directory that cannot be read, a file that is no message registry, or two
// registries with one Id.
std::vector<RegistryFile> LoadRegistries(const std::string &Directory);

}  // namespace redfish
