// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a subcommand throws when it cannot finish: the message for stderr
// and the exit status of the tools' scheme (1 runtime failure, 2 bad input).
#pragma once
#include <stdexcept>
#include <string>

namespace corvanenv {

constexpr int kExitRuntime = 1;
constexpr int kExitBadInput = 2;

class ToolError : public std::runtime_error {
 public:
  ToolError(int ExitStatus, const std::string &Message) : std::runtime_error(Message), mExitStatus(ExitStatus) {}
  int ExitStatus() const { return mExitStatus; }

 private:
  int mExitStatus;
};

// Bad input: a file, a log or a command line the tool cannot use.
[[noreturn]] inline void BadInput(const std::string &Message) { throw ToolError(kExitBadInput, Message); }
// Runtime failure: the TPM refused, could not be reached, or does not hold what it must.
[[noreturn]] inline void RuntimeFailure(const std::string &Message) { throw ToolError(kExitRuntime, Message); }

}  // namespace corvanenv
