// SPDX-License-Identifier: BSD-2-Clause-Patent
// The one error every scenario problem becomes: which file, which key, what
// was expected. The tool prints it as it stands and exits; nothing is
// guessed or defaulted in its place.
#pragma once
#include <stdexcept>
#include <string>

namespace emu::server {

class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(std::string File, std::string KeyPath, const std::string &Problem)
      : std::runtime_error(Format(File, KeyPath, Problem)), mFile(std::move(File)), mKeyPath(std::move(KeyPath)) {}

  const std::string &File() const { return mFile; }
  // Dotted key path, e.g. "storage.scsi_adapters[1].targets[2].serial";
  // empty for a problem of the file as a whole.
  const std::string &KeyPath() const { return mKeyPath; }

 private:
  static std::string Format(const std::string &File, const std::string &KeyPath, const std::string &Problem) {
    return File + ": " + (KeyPath.empty() ? std::string() : KeyPath + ": ") + Problem;
  }
  std::string mFile;
  std::string mKeyPath;
};

}  // namespace emu::server
