// SPDX-License-Identifier: BSD-2-Clause-Patent
// The verifier's side of enrolment: a credential only the TPM holding both
// the EK and the AK can open (TPM2_MakeCredential, done here in software),
// and the EK certificate's chain to the CA the verifier trusts.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace verify {

using Bytes = std::vector<uint8_t>;

struct Challenge {
  Bytes Credential;  // TPM2B_ID_OBJECT
  Bytes Secret;      // TPM2B_ENCRYPTED_SECRET
  Bytes Expected;    // the secret itself, which the verifier keeps
};

// TPM2_MakeCredential of a fresh random secret for the AK (TPM2B_PUBLIC)
// against the EK (TPM2B_PUBLIC, RSA with the TCG default template's
// AES-128-CFB and SHA-256). Throws ProofError ("ak", "ek") for keys it cannot use.
Challenge MakeChallenge(const Bytes &EkPublic, const Bytes &AkPublic);
// The challenge file corvane-nv attest activate reads: the two TPM2Bs, marshalled.
Bytes ChallengeFile(const Challenge &C);
// Splits a challenge file into its TPM2B_ID_OBJECT and TPM2B_ENCRYPTED_SECRET; false when it is not one.
bool SplitChallengeFile(const Bytes &File, Bytes *Credential, Bytes *Secret);

// The enrolment's checks: the answer is the kept secret, the EK certificate
// is of the EK the challenge was made for and chains to a CA of CaPem.
// Throws ProofError ("credential", "ek certificate") naming the first that fails.
nlohmann::json CheckEnrolment(const Bytes &Expected, const Bytes &Answer, const Bytes &EkPublic, const Bytes &EkCert,
                              const std::string &CaPemFile);

}  // namespace verify
