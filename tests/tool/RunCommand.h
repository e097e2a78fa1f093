// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs a tool the way a user's shell does, for the tests of the host tools.
#pragma once
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace tooltest {

// Runs Command through the shell with stderr joined to stdout; appends the
// output to *Out and returns the exit code (-1 when it did not exit).
inline int RunCommand(const std::string &Command, std::string *Out) {
  FILE *Pipe = ::popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) return -1;
  std::array<char, 4096> Buffer;
  size_t N;
  while ((N = std::fread(Buffer.data(), 1, Buffer.size(), Pipe)) > 0) Out->append(Buffer.data(), N);
  const int Status = ::pclose(Pipe);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

}  // namespace tooltest
