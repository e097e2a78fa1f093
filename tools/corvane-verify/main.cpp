// SPDX-License-Identifier: BSD-2-Clause-Patent
// corvane-verify: what changed on a server, from its TPM's quote, with no
// TPM of its own (docs/attestation.md).
//
//   corvane-verify --evidence F --ak AKPUB --nonce HEX --golden F
//   corvane-verify --batch DIR      (each NAME.evidence with NAME.ak, NAME.nonce, NAME.golden beside it)
//
// Prints a JSON verdict (--batch: one line per evidence file, by name).
// Exit: 0 unchanged, 1 changed or not proven unchanged, 2 unusable evidence,
// a failed proof, or a bad command line.
#include <CLI/CLI.hpp>

#include <iostream>

#include "Batch.h"
#include "Verify.h"

int main(int argc, char **argv) {
  CLI::App App{"Verify a server's evidence: what changed, proven by its TPM's quote"};
  std::string Evidence, Ak, Nonce, Golden, BatchDir;
  unsigned Threads = 0;
  App.add_option("--evidence", Evidence, "The evidence file (corvane-nv attest quote)");
  App.add_option("--ak", Ak, "The enrolled attestation key's TPM2B_PUBLIC");
  App.add_option("--nonce", Nonce, "The nonce this verifier sent, hex");
  App.add_option("--golden", Golden, "The server's golden evidence (taken at the factory after capture)");
  App.add_option("--batch", BatchDir, "Verify every NAME.evidence in this directory");
  App.add_option("--threads", Threads, "Threads for --batch (default: every core)");
  try {
    App.parse(argc, argv);
    if (BatchDir.empty() && (Evidence.empty() || Ak.empty() || Nonce.empty() || Golden.empty()))
      throw CLI::ValidationError("--evidence", "give --evidence, --ak, --nonce and --golden, or --batch DIR");
    if (!BatchDir.empty() && !Evidence.empty())
      throw CLI::ValidationError("--batch", "give --batch or --evidence, not both");
  } catch (const CLI::ParseError &Error) {
    const int Code = App.exit(Error);
    return Code == 0 ? 0 : 2;
  }
  if (!BatchDir.empty()) return verify::RunBatch(BatchDir, Threads, std::cout);
  const verify::Verdict V = verify::VerifyPaths({Evidence, Ak, Nonce, Golden});
  std::cout << V.Document.dump(2) << "\n";
  return V.Exit;
}
