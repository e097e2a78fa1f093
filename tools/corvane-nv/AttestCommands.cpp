// SPDX-License-Identifier: BSD-2-Clause-Patent
// The server's side of attestation through tpm2-tss ESYS. The AK is an ECC
// P-256 restricted signing key (ECDSA-SHA256) under the owner hierarchy's
// ECC SRK: both are quick to make on any TPM, and the SRK needs no policy
// session; that the AK lives beside the EK is proven by
// TPM2_ActivateCredential against the EK instead.
#include "AttestCommands.h"

#include <openssl/crypto.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>

#include <cstring>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "AttestEvidence.h"
#include "EventLog.h"
#include "Records.h"
#include "ToolError.h"
#include "ToolFiles.h"
#include "TpmLink.h"

namespace corvanenv {

namespace {

// Makes and stores an attestation key in the TPM, collects evidence signed with it, and answers a
// verifier's credential challenge. QuoteCommand and ActivateCommand need the key that EnrolCommand
// stores: both fetch it through RequireAk, which fails when nothing is found at kAkHandle. A
// command opens its own TpmLink and passes the ESYS context to the helpers. Keys from Primary are
// transient and are rebuilt from their template when needed. Where a handle must be released, the
// return code is kept, the handle is flushed or closed, and only then does Require run, because it
// throws and would skip the cleanup.
constexpr uint32_t kPcrsQuoted[] = {1, 5, 6, 7};
constexpr uint32_t kEkCertRsa = 0x01C00002, kEkCertEcc = 0x01C0000A;
// EK certificates are a few hundred bytes to 2 KiB.
constexpr uint16_t kMaxCertificate = 4096;
// Nonces up to a SHA-512 digest fit a quote's qualifyingData.
constexpr size_t kMaxNonce = 64;
constexpr char kDefaultEventLog[] = "/sys/kernel/security/tpm0/binary_bios_measurements";

/** "0x81010030". */
std::string Handle(uint32_t H) { return text::Hex(H, 8); }

/** Throws naming the command when Rc is not success. */
void Require(TSS2_RC Rc, const std::string &Command) {
  if (Rc != TSS2_RC_SUCCESS) RuntimeFailure(Command + ": " + DescribeTpmCode(Rc));
}

/** Frees an ESYS output on every path. */
template <typename T>
struct EsysOut {
  // Starts null, so the destructor has nothing to release when the ESYS call failed or never ran.
  // An instance must not be copied, as both copies would free the same pointer.
  T *P = nullptr;
  ~EsysOut() { Esys_Free(P); }
  // Overloaded so that &Public at a call site yields the T** that ESYS fills in. Taking the
  // address of the wrapper itself would need std::addressof.
  T **operator&() { return &P; }
  T *operator->() { return P; }
};

/** Marshalled bytes of one TSS structure. */
template <typename T, typename Fn>
Bytes Marshal(const T &Value, Fn Marshaller) {
  // The in-memory structure holds its arrays and unions at full size, so it bounds the wire form.
  // Were the buffer too small, the marshaller would return an error, which Require turns into a
  // failure.
  Bytes Out(sizeof(T) + 16);
  size_t Offset = 0;
  Require(Marshaller(&Value, Out.data(), Out.size(), &Offset), "marshalling");
  // Offset started at 0 and now counts the bytes written, so this trims the unused tail.
  Out.resize(Offset);
  return Out;
}

// Writes the outputs that may be shared; ActivateCommand calls ReplaceFileWhole itself because its
// secret needs kPrivateMode. A FileError becomes a runtime failure that names the path and what
// was being written.
void WriteOut(const std::string &Path, const Bytes &Data, const std::string &What) {
  try {
    toolfiles::ReplaceFileWhole(Path, Data, toolfiles::SharedMode(), What);
  } catch (const toolfiles::FileError &Error) {
    RuntimeFailure(Path + ": the " + What + " cannot be written: " + Error.Reason());
  }
}

/** The TCG EK Credential Profile's default RSA 2048 EK template (PolicySecret(TPM_RH_ENDORSEMENT)). */
TPM2B_PUBLIC EkTemplate() {
  static const uint8_t kPolicy[32] = {0x83, 0x71, 0x97, 0x67, 0x44, 0x84, 0xB3, 0xF8, 0x1A, 0x90, 0xCC,
                                      0x8D, 0x46, 0xA5, 0xD7, 0x24, 0xFD, 0x52, 0xD7, 0x6E, 0x06, 0x52,
                                      0x0B, 0x64, 0xF2, 0xA1, 0xDA, 0x1B, 0x33, 0x14, 0x69, 0xAA};
  TPM2B_PUBLIC T{};
  T.publicArea.type = TPM2_ALG_RSA;
  T.publicArea.nameAlg = TPM2_ALG_SHA256;
  // USERWITHAUTH is absent, so a password cannot authorize use of this key. ActivateCommand
  // therefore opens a policy session that satisfies authPolicy.
  T.publicArea.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                                  TPMA_OBJECT_ADMINWITHPOLICY | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT;
  T.publicArea.authPolicy.size = sizeof kPolicy;
  std::memcpy(T.publicArea.authPolicy.buffer, kPolicy, sizeof kPolicy);
  T.publicArea.parameters.rsaDetail.symmetric = {TPM2_ALG_AES, {128}, {TPM2_ALG_CFB}};
  T.publicArea.parameters.rsaDetail.scheme.scheme = TPM2_ALG_NULL;
  T.publicArea.parameters.rsaDetail.keyBits = 2048;
  // The 256 zero bytes of unique are part of the template. A primary key is derived from the
  // hierarchy's seed and the template, so changing this size, or another field here, yields a
  // different key from the one an EK certificate vouches for.
  T.publicArea.unique.rsa.size = 256;
  return T;
}

/** The TCG provisioning guidance's ECC P-256 SRK template. */
TPM2B_PUBLIC SrkTemplate() {
  TPM2B_PUBLIC T{};
  T.publicArea.type = TPM2_ALG_ECC;
  T.publicArea.nameAlg = TPM2_ALG_SHA256;
  // RESTRICTED with DECRYPT makes this a storage key, which is what a parent needs to be for
  // TPM2_Create and TPM2_Load. USERWITHAUTH lets EnrolCommand use it with a password session.
  T.publicArea.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                                  TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA | TPMA_OBJECT_RESTRICTED |
                                  TPMA_OBJECT_DECRYPT;
  T.publicArea.parameters.eccDetail.symmetric = {TPM2_ALG_AES, {128}, {TPM2_ALG_CFB}};
  T.publicArea.parameters.eccDetail.scheme.scheme = TPM2_ALG_NULL;
  T.publicArea.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  T.publicArea.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  return T;
}

/** The attestation-key template: a restricted ECDSA-SHA256 signing key on P-256. */
TPM2B_PUBLIC AkTemplate() {
  TPM2B_PUBLIC T{};
  T.publicArea.type = TPM2_ALG_ECC;
  T.publicArea.nameAlg = TPM2_ALG_SHA256;
  // RESTRICTED with SIGN_ENCRYPT limits the key to signing digests the TPM computed itself, so a
  // signature over an attestation structure shows that the TPM produced it. ADMINWITHPOLICY is
  // absent, which is why ActivateCommand can authorize the key with a password.
  T.publicArea.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                                  TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA | TPMA_OBJECT_RESTRICTED |
                                  TPMA_OBJECT_SIGN_ENCRYPT;
  // A symmetric algorithm belongs only to restricted decryption keys; for a signing key it has to
  // be TPM2_ALG_NULL.
  T.publicArea.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_NULL;
  T.publicArea.parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDSA;
  T.publicArea.parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  T.publicArea.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  T.publicArea.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  return T;
}

/** A primary key of the hierarchy from the template; the caller flushes it. */
ESYS_TR Primary(ESYS_CONTEXT *Esys, ESYS_TR Hierarchy, const TPM2B_PUBLIC &Template, const std::string &What) {
  // The zeroed structures give the key an empty authorization value, no outside data and no
  // creation PCRs.
  TPM2B_SENSITIVE_CREATE Sensitive{};
  TPM2B_DATA Outside{};
  TPML_PCR_SELECTION NoPcrs{};
  ESYS_TR Key = ESYS_TR_NONE;
  Require(Esys_CreatePrimary(Esys, Hierarchy, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &Sensitive, &Template,
                             &Outside, &NoPcrs, &Key, nullptr, nullptr, nullptr, nullptr),
          "TPM2_CreatePrimary of the " + What);
  return Key;
}

/** The AK at kAkHandle; none when no object is there. */
std::optional<ESYS_TR> FindAk(ESYS_CONTEXT *Esys) {
  ESYS_TR Ak = ESYS_TR_NONE;
  // Builds an ESYS handle for an object that already sits in the TPM, reading its public area to
  // do so. The number kAkHandle cannot be passed to other ESYS calls directly, as they take an
  // ESYS_TR.
  TSS2_RC Rc = Esys_TR_FromTPMPublic(Esys, kAkHandle, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &Ak);
  if (Rc != TSS2_RC_SUCCESS) return std::nullopt;
  return Ak;
}

// Used by the commands that cannot work without the key; EnrolCommand calls FindAk instead,
// because there a missing key is the case it handles.
ESYS_TR RequireAk(ESYS_CONTEXT *Esys) {
  std::optional<ESYS_TR> Ak = FindAk(Esys);
  if (!Ak) RuntimeFailure("no attestation key at " + Handle(kAkHandle) + " on this TPM; run corvane-nv attest enrol");
  return *Ak;
}

// Returns the whole TPM2B_PUBLIC, size prefix included. EnrolCommand writes these bytes to a file
// and QuoteCommand puts them in the evidence, so both carry the same encoding.
Bytes AkPublicOf(ESYS_CONTEXT *Esys, ESYS_TR Ak) {
  EsysOut<TPM2B_PUBLIC> Public;
  Require(Esys_ReadPublic(Esys, Ak, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &Public, nullptr, nullptr),
          "TPM2_ReadPublic of " + Handle(kAkHandle));
  return Marshal(*Public.P, Tss2_MU_TPM2B_PUBLIC_Marshal);
}

/** The EK certificate at the TCG's indices, RSA first; none when the TPM holds neither. */
std::optional<Bytes> EkCertificate(TpmLink &Tpm) {
  for (uint32_t Index : {kEkCertRsa, kEkCertEcc}) {
    std::optional<NvPublicInfo> Info = Tpm.ReadPublic(Index);
    // An index that is undefined or larger than kMaxCertificate is passed over and the next one
    // tried: a size of 4096 is still read, 4097 is not.
    if (!Info || Info->Size > kMaxCertificate) continue;
    // Certificates are read under their own (empty) authorization.
    return Tpm.Read(Index, Info->Size, Secret(), "reading the EK certificate", /*IndexAuth=*/true);
  }
  return std::nullopt;
}

}  // namespace

void EnrolCommand(const std::string &Tcti, const EnrolFiles &Files, bool Json) {
  TpmLink Tpm(Tcti);
  ESYS_CONTEXT *Esys = Tpm.Esys();
  std::string Did;
  // Makes enrolment repeatable: a second run reuses the stored key and writes its files again, so
  // the AK public stays the same.
  std::optional<ESYS_TR> Ak = FindAk(Esys);
  if (Ak) {
    Did = "found the attestation key at " + Handle(kAkHandle);
  } else {
    ESYS_TR Srk = Primary(Esys, ESYS_TR_RH_OWNER, SrkTemplate(), "SRK");
    TPM2B_SENSITIVE_CREATE Sensitive{};
    TPM2B_DATA Outside{};
    TPML_PCR_SELECTION NoPcrs{};
    const TPM2B_PUBLIC Template = AkTemplate();
    EsysOut<TPM2B_PRIVATE> Private;
    EsysOut<TPM2B_PUBLIC> Public;
    // Rc is kept rather than checked here, since the SRK is loaded by now and has to be flushed
    // whatever the outcome. TPM2_Create only returns the key's two halves; the load below, under
    // the same parent, makes it usable.
    TSS2_RC Rc = Esys_Create(Esys, Srk, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &Sensitive, &Template, &Outside,
                             &NoPcrs, &Private, &Public, nullptr, nullptr, nullptr);
    ESYS_TR Loaded = ESYS_TR_NONE;
    if (Rc == TSS2_RC_SUCCESS)
      Rc = Esys_Load(Esys, Srk, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, Private.P, Public.P, &Loaded);
    // The parent is no longer needed once the child is loaded. Transient slots in a TPM are few,
    // so the SRK is released before the result is checked.
    Esys_FlushContext(Esys, Srk);
    Require(Rc, "TPM2_Create/TPM2_Load of the attestation key");
    ESYS_TR Persistent = ESYS_TR_NONE;
    // Stores a persistent copy of the key under kAkHandle and returns a new ESYS handle for it in
    // Persistent. The transient original stays loaded and is flushed separately.
    Rc = Esys_EvictControl(Esys, ESYS_TR_RH_OWNER, Loaded, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, kAkHandle,
                           &Persistent);
    Esys_FlushContext(Esys, Loaded);
    Require(Rc, "TPM2_EvictControl of the attestation key to " + Handle(kAkHandle));
    Ak = Persistent;
    Did = "made the attestation key (ECC P-256, ECDSA-SHA256, restricted) at " + Handle(kAkHandle);
  }
  const Bytes AkPublic = AkPublicOf(Esys, *Ak);
  WriteOut(Files.AkPublic, AkPublic, "AK public");
  // No EK handle is looked up: the same endorsement seed and template give the same key each time.
  // By now the AK public is already on disk, so a failure from here on leaves that file behind.
  ESYS_TR Ek = Primary(Esys, ESYS_TR_RH_ENDORSEMENT, EkTemplate(), "EK");
  EsysOut<TPM2B_PUBLIC> EkPublic;
  TSS2_RC Rc = Esys_ReadPublic(Esys, Ek, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &EkPublic, nullptr, nullptr);
  Esys_FlushContext(Esys, Ek);
  Require(Rc, "TPM2_ReadPublic of the EK");
  // An empty path means the caller does not want this file. The AK public has no such test and is
  // written on every successful run.
  if (!Files.EkPublic.empty())
    WriteOut(Files.EkPublic, Marshal(*EkPublic.P, Tss2_MU_TPM2B_PUBLIC_Marshal), "EK public");
  std::optional<Bytes> Certificate = EkCertificate(Tpm);
  if (Certificate && !Files.EkCert.empty()) WriteOut(Files.EkCert, *Certificate, "EK certificate");
  // Three outcomes are reported: certificate written, certificate present but no path given, and
  // no certificate found. None of them is an error.
  const std::string CertText =
      Certificate ? (Files.EkCert.empty() ? "the TPM holds an EK certificate (not written: no --ek-cert)"
                                          : "wrote the EK certificate to " + text::Printable(Files.EkCert))
                  : "the TPM holds no EK certificate";
  if (Json) {
    std::cout << nlohmann::json{{"ak_handle", Handle(kAkHandle)},
                                {"done", Did},
                                {"ak_public", Files.AkPublic},
                                {"ek_certificate", Certificate.has_value()}}
                     .dump(2)
              << "\n";
  } else {
    std::cout << Did << "\nwrote the AK public (TPM2B_PUBLIC) to " << text::Printable(Files.AkPublic) << "\n"
              << CertText << "\n";
  }
}

void QuoteCommand(const std::string &Tcti, const std::string &NonceHex, const std::string &EventLog,
                  const std::string &OutFile, bool Json) {
  Bytes Nonce;
  try {
    Nonce = rec::ParseHex(NonceHex);
  } catch (const rec::RecordError &Error) {
    BadInput(std::string("--nonce: ") + Error.what());
  }
  // This bound also protects the copy into the fixed Qualifying buffer further down. 64 bytes are
  // 128 hex digits.
  if (Nonce.empty() || Nonce.size() > kMaxNonce) BadInput("--nonce: 1 to 64 bytes of hex");
  const std::string LogPath = EventLog.empty() ? kDefaultEventLog : EventLog;
  // 8u << 20 is 8388608 bytes, or 8 MiB.
  constexpr size_t kMaxEventLogBytes = 8u << 20;
  attest::Evidence E;
  try {
    E.EventLog = toolfiles::ReadRegularFile(LogPath, kMaxEventLogBytes, "event log");
  } catch (const toolfiles::FileError &Error) {
    BadInput(LogPath + ": the event log cannot be read: " + Error.Reason());
  }
  // The log decides which PCR banks are quoted, so it is parsed before the TPM is opened; unusable
  // input is turned away without a TPM command being sent.
  const EventList Log = ParseEventLog(E.EventLog, LogPath);
  TPML_PCR_SELECTION Selection{};
  for (const auto &[Alg, Size] : Log.Banks) {
    // The selection array has TPM2_NUM_PCR_BANKS entries; banks of the log beyond that are left
    // out of the quote.
    if (Selection.count == TPM2_NUM_PCR_BANKS) break;
    TPMS_PCR_SELECTION &S = Selection.pcrSelections[Selection.count++];
    S.hash = Alg;
    S.sizeofSelect = 3;
    // One bit per PCR, lowest bit first: PCR 5 is byte 0, bit 5, or 0x20. PCRs 1, 5, 6 and 7
    // together give 0xE2 in byte 0 and zero in the other two of the sizeofSelect bytes.
    for (uint32_t Pcr : kPcrsQuoted) S.pcrSelect[Pcr / 8] |= static_cast<uint8_t>(1u << (Pcr % 8));
  }

  TpmLink Tpm(Tcti);
  ESYS_CONTEXT *Esys = Tpm.Esys();
  const ESYS_TR Ak = RequireAk(Esys);
  E.AkPublic = AkPublicOf(Esys, Ak);
  // The nonce goes into the quote and into each NV certification below, tying all the signatures
  // to this one request.
  TPM2B_DATA Qualifying{};
  Qualifying.size = static_cast<UINT16>(Nonce.size());
  std::memcpy(Qualifying.buffer, Nonce.data(), Nonce.size());
  // TPM2_ALG_NULL tells the TPM to sign with the scheme fixed in the key, which AkTemplate sets to
  // ECDSA with SHA-256.
  const TPMT_SIG_SCHEME KeyScheme{TPM2_ALG_NULL, {}};
  {
    EsysOut<TPM2B_ATTEST> Quoted;
    EsysOut<TPMT_SIGNATURE> Signature;
    Require(Esys_Quote(Esys, Ak, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &Qualifying, &KeyScheme, &Selection,
                       &Quoted, &Signature),
            "TPM2_Quote with " + Handle(kAkHandle) + " (every bank of the log must be allocated in the TPM)");
    E.QuoteAttest = Marshal(*Quoted.P, Tss2_MU_TPM2B_ATTEST_Marshal);
    E.QuoteSignature = Marshal(*Signature.P, Tss2_MU_TPMT_SIGNATURE_Marshal);
  }
  // The values themselves, a bank per read, for tpm2_checkquote and for naming a PCR that differs.
  for (UINT32 B = 0; B < Selection.count; B++) {
    // A TPML_DIGEST holds at most eight digests. One bank needs four, so three banks in one read
    // would need twelve and come back incomplete.
    TPML_PCR_SELECTION One{};
    One.count = 1;
    One.pcrSelections[0] = Selection.pcrSelections[B];
    EsysOut<TPML_PCR_SELECTION> Read;
    EsysOut<TPML_DIGEST> Values;
    Require(Esys_PCR_Read(Esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &One, nullptr, &Read, &Values),
            "TPM2_PCR_Read");
    // Appends the selection the TPM reports as read and then its digests, bank after bank, with no
    // framing beyond the structures' own counts.
    for (const Bytes &Part :
         {Marshal(*Read.P, Tss2_MU_TPML_PCR_SELECTION_Marshal), Marshal(*Values.P, Tss2_MU_TPML_DIGEST_Marshal)})
      E.PcrValues.insert(E.PcrValues.end(), Part.begin(), Part.end());
  }
  // A record that cannot be read or certified is noted here and the command goes on; the evidence
  // then holds fewer records and the output lists the reasons.
  std::vector<std::string> Missing;
  for (const rec::RecordInfo &R : rec::AllRecords()) {
    ESYS_TR Nv = ESYS_TR_NONE;
    if (Esys_TR_FromTPMPublic(Esys, R.NvIndex, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &Nv) != TSS2_RC_SUCCESS) {
      Missing.push_back(text::Hex(R.NvIndex, 8) + " (" + R.Name + ") is not defined");
      continue;
    }
    attest::NvCertification C;
    EsysOut<TPM2B_NV_PUBLIC> Public;
    // The public area is needed first, because its dataSize tells TPM2_NV_Certify to cover the
    // whole index from offset 0.
    TSS2_RC Rc = Esys_NV_ReadPublic(Esys, Nv, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &Public, nullptr);
    EsysOut<TPM2B_ATTEST> Certified;
    EsysOut<TPMT_SIGNATURE> Signature;
    if (Rc == TSS2_RC_SUCCESS) {
      // The index's own (empty) authorization reads it, as for the records' other reads.
      Rc = Esys_NV_Certify(Esys, Ak, Nv, Nv, ESYS_TR_PASSWORD, ESYS_TR_PASSWORD, ESYS_TR_NONE, &Qualifying, &KeyScheme,
                           Public->nvPublic.dataSize, 0, &Certified, &Signature);
    }
    // Drops only the ESYS bookkeeping for the index, which stays defined in the TPM. It comes
    // before the check so that the failing path releases it too.
    Esys_TR_Close(Esys, &Nv);
    if (Rc != TSS2_RC_SUCCESS) {
      Missing.push_back(text::Hex(R.NvIndex, 8) + " (" + R.Name + "): TPM2_NV_Certify: " + DescribeTpmCode(Rc));
      continue;
    }
    // The contents are taken out of the signed attestation instead of a separate NV read, so they
    // are the very bytes the signature covers.
    TPMS_ATTEST Info{};
    Require(Tss2_MU_TPMS_ATTEST_Unmarshal(Certified->attestationData, Certified->size, nullptr, &Info),
            "unmarshalling the NV certification");
    C.Public = Marshal(*Public.P, Tss2_MU_TPM2B_NV_PUBLIC_Marshal);
    C.Contents = Marshal(Info.attested.nv.nvContents, Tss2_MU_TPM2B_MAX_NV_BUFFER_Marshal);
    C.Attest = Marshal(*Certified.P, Tss2_MU_TPM2B_ATTEST_Marshal);
    C.Signature = Marshal(*Signature.P, Tss2_MU_TPMT_SIGNATURE_Marshal);
    E.Records.push_back(std::move(C));
  }
  Esys_TR_Close(Esys, const_cast<ESYS_TR *>(&Ak));
  // The file is written only after all parts are collected, so a failure before this point leaves
  // no partial evidence.
  WriteOut(OutFile, attest::EncodeEvidence(E), "evidence");
  if (Json) {
    std::cout << nlohmann::json{{"evidence", OutFile},
                                {"records_certified", E.Records.size()},
                                {"not_certified", Missing}}
                     .dump(2)
              << "\n";
  } else {
    std::cout << "wrote the evidence to " << text::Printable(OutFile) << ": a quote of PCRs 1, 5, 6, 7 in "
              << Selection.count << " bank(s), the event log, " << E.Records.size() << " certified record(s)\n";
    for (const std::string &M : Missing) std::cout << "not certified: " << M << "\n";
  }
}

void ActivateCommand(const std::string &Tcti, const std::string &Challenge, const std::string &SecretOut) {
  // The challenge: TPM2B_ID_OBJECT then TPM2B_ENCRYPTED_SECRET, as corvane-verify challenge writes them.
  Bytes File;
  try {
    File = toolfiles::ReadRegularFile(Challenge, 4096, "challenge");
  } catch (const toolfiles::FileError &Error) {
    BadInput(Challenge + ": the challenge cannot be read: " + Error.Reason());
  }
  TPM2B_ID_OBJECT Credential{};
  TPM2B_ENCRYPTED_SECRET Secret{};
  size_t Offset = 0;
  // Offset is shared: the first call moves it past the ID object and the second starts there. If
  // the first structure takes 70 bytes, the second is read from byte 70 and has to end exactly at
  // the end of the file.
  if (Tss2_MU_TPM2B_ID_OBJECT_Unmarshal(File.data(), File.size(), &Offset, &Credential) != TSS2_RC_SUCCESS ||
      Tss2_MU_TPM2B_ENCRYPTED_SECRET_Unmarshal(File.data(), File.size(), &Offset, &Secret) != TSS2_RC_SUCCESS ||
      Offset != File.size()) {
    BadInput(Challenge + ": not a challenge (a TPM2B_ID_OBJECT and a TPM2B_ENCRYPTED_SECRET)");
  }
  toolfiles::CheckReplaceable(SecretOut, "secret");
  TpmLink Tpm(Tcti);
  ESYS_CONTEXT *Esys = Tpm.Esys();
  const ESYS_TR Ak = RequireAk(Esys);
  const ESYS_TR Ek = Primary(Esys, ESYS_TR_RH_ENDORSEMENT, EkTemplate(), "EK");
  // The EK's policy: PolicySecret(TPM_RH_ENDORSEMENT), in a policy session.
  const TPMT_SYM_DEF NoSymmetric{TPM2_ALG_NULL, {}, {}};
  ESYS_TR Session = ESYS_TR_NONE;
  // The session hash has to equal the EK's nameAlg, SHA-256, or the policy digest could not match
  // authPolicy.
  TSS2_RC Rc = Esys_StartAuthSession(Esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                     nullptr, TPM2_SE_POLICY, &NoSymmetric, TPM2_ALG_SHA256, &Session);
  if (Rc == TSS2_RC_SUCCESS) {
    Rc = Esys_PolicySecret(Esys, ESYS_TR_RH_ENDORSEMENT, Session, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, nullptr,
                           nullptr, nullptr, 0, nullptr, nullptr);
  }
  EsysOut<TPM2B_DIGEST> Recovered;
  if (Rc == TSS2_RC_SUCCESS) {
    // The sessions follow the order of the handles: the password authorizes the AK and the policy
    // session the EK.
    Rc = Esys_ActivateCredential(Esys, Ak, Ek, ESYS_TR_PASSWORD, Session, ESYS_TR_NONE, &Credential, &Secret,
                                 &Recovered);
  }
  // Session is still ESYS_TR_NONE when it could not be started, and then there is nothing to
  // flush.
  if (Session != ESYS_TR_NONE) Esys_FlushContext(Esys, Session);
  Esys_FlushContext(Esys, Ek);
  // Rc holds the first failure of the three steps above, as each runs only if the one before
  // succeeded.
  Require(Rc, "TPM2_ActivateCredential (the challenge is not for this TPM's EK and AK?)");
  const Bytes Out(Recovered->buffer, Recovered->buffer + Recovered->size);
  // Clears the whole buffer, not just the used bytes, before EsysOut frees it. OPENSSL_cleanse is
  // used because a compiler may drop a plain memset on memory about to be freed.
  OPENSSL_cleanse(Recovered->buffer, sizeof Recovered->buffer);
  try {
    toolfiles::ReplaceFileWhole(SecretOut, Out, toolfiles::kPrivateMode, "secret");
  } catch (const toolfiles::FileError &Error) {
    RuntimeFailure(SecretOut + ": the secret cannot be written: " + Error.Reason());
  }
  std::cout << "activated the credential; wrote its secret to " << text::Printable(SecretOut) << "\n";
}

}  // namespace corvanenv
