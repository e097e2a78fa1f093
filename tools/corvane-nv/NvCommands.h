// SPDX-License-Identifier: BSD-2-Clause-Patent
// The subcommands: define, capture, accept, show, diff. Each prints its text
// or JSON on stdout and throws ToolError when it cannot finish.
#pragma once
#include <optional>
#include <string>

#include "Secret.h"

namespace corvanenv {

struct Output {
  bool Json = false;
};

// Where the records come from for show and diff: a TPM, or three dump files.
struct RecordSource {
  std::string Tcti;  // empty: the files
  std::string ReferenceFile, CurrentFile, SlotListFile;
};

// Replace: an index defined with attributes that let others write it is
// defined anew with the run's, its record kept meanwhile in
// KeepPrefix + ".0x0180010N.bin" (beside the state file, or in the working
// directory) and written back. Without it such an index is refused.
void DefineCommand(const std::string &Tcti, const AuthSource &Auth, bool Replace, const std::string &KeepPrefix,
                   const Output &Out);
// How a log may be tied to the TPM's current boot besides PCR 6 replayed:
// by its inventory alone (the one the current record's SnHash was measured
// from), when the TPM was reset since the boot (PCR 6 all zero) or PCR 6 was
// extended after it.
struct LogTie {
  bool AfterReset = false;
  bool Pcr6Extended = false;
};

// Accept: the reference must exist already (an approved change of a provisioned machine).
// Every index must be one the run trusts; the pair is written so that a
// stop after any write leaves one the next boot reports on, and a mixed or
// interrupted pair found is completed.
void CaptureCommand(const std::string &Tcti, const AuthSource &Auth, const std::string &EventLog, bool Accept,
                    const LogTie &TieBy, const Output &Out);
// show and diff: the indices' deviations from what the run trusts, the pair's
// state, and what the run would report.
void ShowCommand(const RecordSource &Source, const std::optional<std::string> &EventLog, const LogTie &TieBy,
                 bool ChangesOnly, const Output &Out);

}  // namespace corvanenv
