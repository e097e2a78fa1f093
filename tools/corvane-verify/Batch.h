// SPDX-License-Identifier: BSD-2-Clause-Patent
// Verdicts from files: one server's, or a directory's on every core.
#pragma once
#include <ostream>
#include <string>

#include "Verify.h"

namespace verify {

struct Job {
  std::string Evidence, Ak, NonceHex, Golden;
  // Instead of Golden: the reference and the slot list as dump files (tpm2_nvread -o, or hex).
  std::string Reference, SlotList;
};

// The verdict of one job's files; an unreadable file or nonce is refused (exit 2).
Verdict VerifyPaths(const Job &J);
// Every NAME.evidence in Dir with NAME.ak, NAME.nonce (hex text) and
// NAME.golden beside it, on Threads threads (0: every core); one JSON line
// per file, by name, each with "name". Returns the worst exit status (2 for
// a directory that cannot be listed).
int RunBatch(const std::string &Dir, unsigned Threads, std::ostream &Out);

}  // namespace verify
