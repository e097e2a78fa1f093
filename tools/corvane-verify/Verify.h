// SPDX-License-Identifier: BSD-2-Clause-Patent
// What corvane-verify proves of one evidence file, with no TPM: the quote's
// and the records' signatures against the enrolled AK, the nonce, the PCR
// digest against the log's replay, each measured item's data against its
// digests, the records' public areas; then the eight items compared with
// the server's golden evidence and the slot picture, each marked with what
// the boot itself reported to the BMC.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AttestEvidence.h"
#include "EventLog.h"
#include "Records.h"

namespace verify {

using Bytes = std::vector<uint8_t>;
namespace rec = ::records;

// The first check that failed, and why.
class ProofError : public std::runtime_error {
 public:
  ProofError(const std::string &Check, const std::string &Reason)
      : std::runtime_error(Check + ": " + Reason), mCheck(Check), mReason(Reason) {}
  const std::string &Check() const { return mCheck; }
  const std::string &Reason() const { return mReason; }

 private:
  std::string mCheck, mReason;
};

// The enrolled AK: its TPM2B_PUBLIC and the OpenSSL key made from it.
class AkKey {
 public:
  // Throws ProofError ("ak") for a public area that is no signing key this verifier takes.
  explicit AkKey(const Bytes &Tpm2bPublic);
  ~AkKey();
  AkKey(const AkKey &) = delete;
  AkKey &operator=(const AkKey &) = delete;
  const Bytes &Public() const { return mPublic; }
  // True when Signature (a marshalled TPMT_SIGNATURE) signs Message.
  bool Verifies(const Bytes &Message, const Bytes &Signature) const;

 private:
  Bytes mPublic;
  void *mKey = nullptr;  // EVP_PKEY
};

// What the evidence proves, once every check passed.
struct Proven {
  corvanenv::EventList Log;
  // Every bank the log holds and this verifier hashes, by TPM_ALG_ID, then PCR.
  std::map<uint16_t, std::map<uint32_t, Bytes>> Replayed;
  // PCRs the quote covers, by bank.
  std::map<uint16_t, std::vector<uint32_t>> Quoted;
  // Certified record contents by kind (a record that is not certified is absent).
  std::map<rec::RecordKind, Bytes> Records;
  // What could not be proven: a PCR not quoted, a record not certified.
  std::vector<std::string> NotProven;
};

// Verifies the evidence; a nonce of none skips the nonce (golden evidence,
// checked when it was taken). Throws ProofError naming the first failure.
Proven ProveEvidence(const attest::Evidence &E, const AkKey &Ak, const std::optional<Bytes> &Nonce);
// Decodes and verifies; an unreadable file fails the check "evidence".
Proven ProveEvidenceFile(const Bytes &File, const AkKey &Ak, const std::optional<Bytes> &Nonce);

// The platform's rule for a record's public area: "" when it holds, else what is wrong.
std::string RecordPublicProblem(const rec::RecordInfo &R, uint32_t NvIndex, uint32_t Attributes, uint16_t Size);

// The verdict of proven evidence against the golden evidence: JSON and its exit status (0 unchanged, 1 changed or
// not proven unchanged).
struct Verdict {
  nlohmann::json Document;
  int Exit = 0;
};
Verdict Compare(const Proven &Now, const Proven &Golden);
// The same against a reference and a slot list (dumps of the records as the
// factory wrote them): each variable item's value and the inventory are
// hashed as the run hashes them (SM3 or SHA-256) and compared with the
// reference's digest (a zero digest, the run's mark of a variable that does
// not exist, matches a variable measured with no value); the GPT item, whose
// reference digest no platform event carries, is named not proven. A record of the wrong size is refused ("input").
Verdict CompareWithReference(const Proven &Now, const Bytes &Reference, const Bytes &SlotList);
// The verdict of evidence that failed a check (exit 2).
Verdict Refused(const std::string &Check, const std::string &Reason);

// One evidence file through to its verdict; never throws.
Verdict VerifyOne(const Bytes &EvidenceFile, const Bytes &AkPublic, const Bytes &Nonce, const Bytes &GoldenFile);
Verdict VerifyWithReference(const Bytes &EvidenceFile, const Bytes &AkPublic, const Bytes &Nonce,
                            const Bytes &Reference, const Bytes &SlotList);

}  // namespace verify
