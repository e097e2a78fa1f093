// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bytes a scenario's generated inputs stand for: variable data made from
// a description (self-signed certificates, hash lists) and GPT disk images
// made by sgdisk. Each is a pure function of its description, so the same
// scenario gives the same bytes on every boot and on every machine (a
// different certificate would look like a changed PK to the driver). GPT
// images are kept in a work directory and reused, since sgdisk is slow.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Scenario.h"

namespace emu::server {

class InputCache {
 public:
  // Directory is created when the first image is made.
  explicit InputCache(std::string Directory);

  // The variable's bytes. Throws ScenarioError (for a file that cannot be
  // read) or std::runtime_error (OpenSSL, I/O).
  std::vector<uint8_t> VariableData(const VariableSpec &Variable);
  // The path of the image file to open: the scenario's own file, or a GPT
  // made (once) by sgdisk.
  std::string ImagePath(const ImageSpec &Image);

  const std::string &Directory() const { return mDirectory; }

 private:
  std::string CachedPath(const std::string &Kind, const std::string &Key, const char *Suffix) const;

  std::string mDirectory;
};

// The whole regular file, at most 1 MiB; throws toolfiles::FileError naming
// it when it cannot be used.
std::vector<uint8_t> ReadWholeFile(const std::string &Path);

}  // namespace emu::server
