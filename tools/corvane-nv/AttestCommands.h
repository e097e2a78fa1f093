// SPDX-License-Identifier: BSD-2-Clause-Patent
// attest enrol, quote and activate: the server's side of attestation, over
// the same TpmLink as the records' commands.
#pragma once
#include <string>

namespace corvanenv {

// The attestation key's persistent handle (owner range).
constexpr uint32_t kAkHandle = 0x81010030;

struct EnrolFiles {
  std::string AkPublic;  // TPM2B_PUBLIC of the AK
  std::string EkPublic;  // TPM2B_PUBLIC of the EK (the TCG default RSA 2048 template)
  std::string EkCert;    // the EK certificate's DER, where the TPM holds one ("" : not written)
};

// Makes the AK (or finds it at kAkHandle) and writes its public part, the
// EK's public part and the EK certificate.
void EnrolCommand(const std::string &Tcti, const EnrolFiles &Files, bool Json);
// TPM2_Quote of PCRs 1, 5, 6, 7 in every bank of the log, with the nonce,
// and TPM2_NV_Certify of the three records: one evidence file.
void QuoteCommand(const std::string &Tcti, const std::string &NonceHex, const std::string &EventLog,
                  const std::string &OutFile, bool Json);
// TPM2_ActivateCredential of a verifier's challenge (corvane-verify
// challenge): the secret comes out only in the TPM that holds both the EK and the AK.
void ActivateCommand(const std::string &Tcti, const std::string &Challenge, const std::string &SecretOut);

}  // namespace corvanenv
