// SPDX-License-Identifier: BSD-2-Clause-Patent
// corvane-verify: what changed on a server, from its TPM's quote, with no
// TPM of its own (docs/attestation.md).
//
//   corvane-verify --evidence F --ak AKPUB --nonce HEX --golden F
//   corvane-verify --evidence F --ak AKPUB --nonce HEX --reference F --slots F
//   corvane-verify --batch DIR      (each NAME.evidence with NAME.ak, NAME.nonce, NAME.golden beside it)
//   corvane-verify challenge --ek-public F --ak F --out CHALLENGE --secret-out F
//   corvane-verify enrol --secret F --answer F --ek-public F --ek-cert F --ca PEM
//
// Prints a JSON verdict (--batch: one line per evidence file, by name).
// Exit: 0 unchanged, 1 changed or not proven unchanged, 2 unusable evidence,
// a failed proof, or a bad command line.
#include <CLI/CLI.hpp>

#include <iostream>

#include "Batch.h"
#include "Enrolment.h"
#include "ToolFiles.h"
#include "Verify.h"

namespace {

// Enrolment inputs are small: keys, a certificate, a secret.
constexpr size_t kMaxEnrolmentFile = 64 * 1024;

verify::Bytes Input(const std::string &Path, const std::string &What) {
  try {
    return toolfiles::ReadRegularFile(Path, kMaxEnrolmentFile, What);
  } catch (const toolfiles::FileError &Error) {
    throw verify::ProofError("input", Path + ": the " + What + " cannot be read: " + Error.Reason());
  }
}

/** Prints the refusal's JSON; exit 2. */
int Refuse(const verify::ProofError &Error) {
  std::cout << verify::Refused(Error.Check(), Error.Reason()).Document.dump(2) << "\n";
  return 2;
}

int ChallengeCommand(const std::string &EkPublic, const std::string &Ak, const std::string &Out,
                     const std::string &SecretOut) {
  try {
    const verify::Challenge C = verify::MakeChallenge(Input(EkPublic, "EK public"), Input(Ak, "AK public"));
    toolfiles::ReplaceFileWhole(SecretOut, C.Expected, toolfiles::kPrivateMode, "secret");
    toolfiles::ReplaceFileWhole(Out, verify::ChallengeFile(C), toolfiles::SharedMode(), "challenge");
  } catch (const verify::ProofError &Error) {
    return Refuse(Error);
  } catch (const toolfiles::FileError &Error) {
    std::cerr << "corvane-verify: " << Error.what() << "\n";
    return 1;
  }
  std::cout << nlohmann::json{{"challenge", Out}}.dump(2) << "\n";
  return 0;
}

int EnrolCommand(const std::string &Secret, const std::string &Answer, const std::string &EkPublic,
                 const std::string &EkCert, const std::string &Ca) {
  try {
    std::cout << verify::CheckEnrolment(Input(Secret, "secret"), Input(Answer, "answer"), Input(EkPublic, "EK public"),
                                        Input(EkCert, "EK certificate"), Ca)
                     .dump(2)
              << "\n";
    return 0;
  } catch (const verify::ProofError &Error) {
    return Refuse(Error);
  }
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Verify a server's evidence: what changed, proven by its TPM's quote"};
  std::string Evidence, Ak, Nonce, Golden, BatchDir, Reference, SlotList;
  unsigned Threads = 0;
  App.add_option("--evidence", Evidence, "The evidence file (corvane-nv attest quote)");
  App.add_option("--ak", Ak, "The enrolled attestation key's TPM2B_PUBLIC");
  App.add_option("--nonce", Nonce, "The nonce this verifier sent, hex");
  App.add_option("--golden", Golden, "The server's golden evidence (taken at the factory after capture)");
  App.add_option("--reference", Reference, "Instead of --golden: the reference record the factory wrote (a dump)");
  App.add_option("--slots", SlotList, "With --reference: the slot list record (a dump)");
  App.add_option("--batch", BatchDir, "Verify every NAME.evidence in this directory");
  App.add_option("--threads", Threads, "Threads for --batch (default: every core)");
  std::string EkPublic, ChallengeOut, SecretFile, Answer, EkCert, Ca;
  CLI::App *Challenge = App.add_subcommand("challenge", "TPM2_MakeCredential for the AK against the EK");
  Challenge->add_option("--ek-public", EkPublic, "The EK's TPM2B_PUBLIC (corvane-nv attest enrol --ek-public)")
      ->required();
  Challenge->add_option("--ak", Ak, "The AK's TPM2B_PUBLIC")->required();
  Challenge->add_option("--out", ChallengeOut, "Write the challenge here, for corvane-nv attest activate")->required();
  Challenge->add_option("--secret-out", SecretFile, "Keep the secret here (mode 0600)")->required();
  CLI::App *Enrol = App.add_subcommand("enrol", "Check the activated secret and the EK certificate's chain");
  Enrol->add_option("--secret", SecretFile, "The secret challenge kept")->required();
  Enrol->add_option("--answer", Answer, "The secret corvane-nv attest activate recovered")->required();
  Enrol->add_option("--ek-public", EkPublic, "The EK's TPM2B_PUBLIC the challenge was made for")->required();
  Enrol->add_option("--ek-cert", EkCert, "The EK certificate (DER)")->required();
  Enrol->add_option("--ca", Ca, "The CA certificates to trust (PEM)")->required();
  App.require_subcommand(0, 1);
  try {
    App.parse(argc, argv);
    if (*Challenge || *Enrol) {
      return *Challenge ? ChallengeCommand(EkPublic, Ak, ChallengeOut, SecretFile)
                        : EnrolCommand(SecretFile, Answer, EkPublic, EkCert, Ca);
    }
    const bool Records = !Reference.empty() || !SlotList.empty();
    if (Records && (Reference.empty() || SlotList.empty() || !Golden.empty()))
      throw CLI::ValidationError("--reference", "give --golden, or --reference and --slots");
    if (BatchDir.empty() && (Evidence.empty() || Ak.empty() || Nonce.empty() || (Golden.empty() && !Records)))
      throw CLI::ValidationError(
          "--evidence", "give --evidence, --ak, --nonce and --golden (or --reference and --slots), or --batch DIR");
    if (!BatchDir.empty() && !Evidence.empty())
      throw CLI::ValidationError("--batch", "give --batch or --evidence, not both");
  } catch (const CLI::ParseError &Error) {
    const int Code = App.exit(Error);
    return Code == 0 ? 0 : 2;
  }
  if (!BatchDir.empty()) return verify::RunBatch(BatchDir, Threads, std::cout);
  const verify::Verdict V = verify::VerifyPaths({Evidence, Ak, Nonce, Golden, Reference, SlotList});
  std::cout << V.Document.dump(2) << "\n";
  return V.Exit;
}
