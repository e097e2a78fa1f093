// SPDX-License-Identifier: BSD-2-Clause-Patent
// corvane-verify's evidence reader and checks. The input is an evidence
// file; the AK it names stands for the enrolled one, so a seed taken from a
// real quote (fuzz/corpus/Evidence) passes every check and its mutations
// reach each check in turn. Checked: no memory or undefined-behaviour
// error; the reader refuses only with EvidenceError and the checks only
// with ProofError; what decodes encodes back to the same evidence; and
// evidence that proves is compared with itself as unchanged in every item
// it measured.
#include <cstdio>

#include "AttestEvidence.h"
#include "Verify.h"

namespace {

void Check(bool Ok, const char *What) {
  if (!Ok) {
    std::fprintf(stderr, "Evidence fuzz: %s\n", What);
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const attest::Bytes File(Data, Data + Size);
  attest::Evidence E;
  try {
    E = attest::DecodeEvidence(File);
  } catch (const attest::EvidenceError &) {
    return 0;
  }
  const attest::Evidence Again = attest::DecodeEvidence(attest::EncodeEvidence(E));
  Check(Again.AkPublic == E.AkPublic && Again.QuoteAttest == E.QuoteAttest &&
            Again.QuoteSignature == E.QuoteSignature && Again.PcrValues == E.PcrValues &&
            Again.EventLog == E.EventLog && Again.Records.size() == E.Records.size(),
        "the evidence does not encode back to itself");
  try {
    const verify::AkKey Ak(E.AkPublic);
    const verify::Proven P = verify::ProveEvidence(E, Ak, std::nullopt);
    const verify::Verdict V = verify::Compare(P, P);
    for (const auto &Item : V.Document["items"]) Check(Item["status"] != "changed", "evidence differs from itself");
  } catch (const verify::ProofError &) {
  }
  return 0;
}
