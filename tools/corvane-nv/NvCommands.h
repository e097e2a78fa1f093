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
// Accept: the reference must exist already (an approved change of a provisioned machine).
// AfterReset: a TPM whose PCR 6 is all zero was reset since the boot; the log
// is then tied to the current record by its inventory (SnHash) alone.
void CaptureCommand(const std::string &Tcti, const AuthSource &Auth, const std::string &EventLog, bool Accept,
                    bool AfterReset, const Output &Out);
void ShowCommand(const RecordSource &Source, const std::optional<std::string> &EventLog, bool ChangesOnly,
                 const Output &Out);

}  // namespace corvanenv
