// SPDX-License-Identifier: BSD-2-Clause-Patent
// The verifier's checks, in the order they are named: evidence, AK,
// signature, quote, nonce, event log, PCR digest, event data, records.
#include "Verify.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <tss2/tss2_mu.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "RunView.h"
#include "ToolError.h"

namespace verify {

namespace {

using corvanenv::EventList;
using corvanenv::LogEvent;
using Json = nlohmann::json;

// Each item of Items() lives in one of these PCRs. ProveEvidence looks for them in every bank it
// replays, and a missing one becomes a NotProven entry instead of a refusal.
constexpr uint32_t kQuotedPcrs[] = {1, 5, 6, 7};
// The magic a TPM puts at the start of structures it makes itself. A restricted key will not sign
// outside data that begins with it, so ProveAttest can take it as proof of origin.
constexpr uint32_t kTpmGenerated = 0xFF544347;
constexpr uint16_t kStAttestQuote = 0x8018, kStAttestNv = 0x8014;
constexpr uint32_t kEvNoAction = 0x00000003, kEvSeparator = 0x00000004;
constexpr uint32_t kEvVariableDriverConfig = 0x80000001, kEvVariableBoot = 0x80000002, kEvVariableBoot2 = 0x8000000C;
constexpr uint32_t kEvGptEvent = 0x80000006;
constexpr uint32_t kEvInventory = corvanenv::kInventoryEventType;

std::string Hex(const Bytes &B) { return tooltext::HexString(B); }
std::string HexN(uint32_t V, int Digits) { return tooltext::Hex(V, Digits); }

/** One TSS structure from marshalled bytes, all of them used; throws ProofError(Check). */
template <typename T, typename Fn>
T Unmarshal(const Bytes &Data, Fn Unmarshaller, const std::string &Check, const std::string &What) {
  T Value{};
  size_t Offset = 0;
  if (Unmarshaller(Data.data(), Data.size(), &Offset, &Value) != 0 || Offset != Data.size()) {
    throw ProofError(Check, What + " is not a well-formed TPM structure");
  }
  return Value;
}

/** The signatures' and names' hash, fetched once (an implicit fetch locks on every use; see EventLog.cpp). */
const EVP_MD *HashMd(uint16_t Alg) {
  // Function-local statics are initialised once, even with several threads, and stay for the life
  // of the process, so callers must not free what they get. A digest the provider lacks is fetched
  // as null, which callers treat like an unknown algorithm.
  static const EVP_MD *const kSha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr),
                             *const kSha384 = EVP_MD_fetch(nullptr, "SHA2-384", nullptr),
                             *const kSha512 = EVP_MD_fetch(nullptr, "SHA2-512", nullptr);
  switch (Alg) {
    case TPM2_ALG_SHA256:
      return kSha256;
    case TPM2_ALG_SHA384:
      return kSha384;
    case TPM2_ALG_SHA512:
      return kSha512;
    default:
      return nullptr;
  }
}

Bytes Digest(const EVP_MD *Md, const uint8_t *Data, size_t Size) {
  // The buffer starts at the largest size OpenSSL can write and is then cut to the real length, 32
  // bytes for SHA-256.
  Bytes Out(EVP_MAX_MD_SIZE);
  unsigned Length = 0;
  EVP_Digest(Data, Size, Out.data(), &Length, Md, nullptr);
  Out.resize(Length);
  return Out;
}

/** The fields of UEFI_VARIABLE_DATA; none when the data is not one. */
struct VariableData {
  std::u16string Name;
  Bytes Value;
};
std::optional<VariableData> ParseVariable(const Bytes &D) {
  // The fixed header is a 16-byte GUID, the name's length in UTF-16 units and the value's length
  // in bytes, 8 bytes each.
  if (D.size() < 32) return std::nullopt;
  uint64_t NameLength = 0, DataLength = 0;
  for (int I = 0; I < 8; I++) {
    // Both lengths are little-endian and built byte by byte, so neither alignment nor the host's
    // byte order matters.
    NameLength |= uint64_t(D[16 + I]) << (8 * I);
    DataLength |= uint64_t(D[24 + I]) << (8 * I);
  }
  // Dividing the space left, not multiplying NameLength, keeps a huge length from overflowing;
  // once it passes, 2 * NameLength fits. The value must then fill the rest exactly. "SecureBoot"
  // with a one-byte value is 32 + 20 + 1 = 53 bytes: 10 units are allowed, since (53 - 32) / 2 is
  // 10, and 53 - 32 - 20 leaves 1.
  if (NameLength > (D.size() - 32) / 2 || DataLength != D.size() - 32 - 2 * NameLength) return std::nullopt;
  VariableData V;
  for (uint64_t I = 0; I < NameLength; I++) V.Name += char16_t(D[32 + 2 * I] | D[33 + 2 * I] << 8);
  V.Value.assign(D.begin() + 32 + 2 * NameLength, D.end());
  return V;
}

/**
  The bytes an event's digests are over, for the types whose digest is of
  their data (EV_EFI_VARIABLE_BOOT: of the variable's value only); none for
  types whose digest is of something else (an image, a table).
**/
std::optional<Bytes> DigestedData(const LogEvent &E) {
  switch (E.Type) {
    case kEvSeparator:
    case kEvVariableDriverConfig:
    case kEvVariableBoot2:
    case kEvGptEvent:
    case kEvInventory:
      return E.Data;
    case kEvVariableBoot: {
      std::optional<VariableData> V = ParseVariable(E.Data);
      if (!V)
        throw ProofError("event data", "event at offset " + std::to_string(E.Offset) +
                                           " (EV_EFI_VARIABLE_BOOT) does not hold a UEFI_VARIABLE_DATA");
      return V->Value;
    }
    // ProveEventData skips the hash comparison for these events, but their digests still count in
    // the PCR replay.
    default:
      return std::nullopt;
  }
}

// Callers build Reason before the test, even when the check holds, so it may only use what is
// valid in both outcomes. The unknown-index check in ProveEvidence prints the index from the
// public area for this reason, as R is null when it fails.
void RequireProof(bool Holds, const std::string &Check, const std::string &Reason) {
  if (!Holds) throw ProofError(Check, Reason);
}

/** A TPMS_ATTEST's checks every attestation shares: signed by the AK, made by the TPM, of the type, with the nonce. */
TPMS_ATTEST ProveAttest(const Bytes &Attest, const Bytes &Signature, const AkKey &Ak, uint16_t Type,
                        const std::optional<Bytes> &Nonce, const std::string &Prefix, const std::string &What) {
  Bytes Message;
  try {
    // The signature covers the attestation itself, not the size prefix of the TPM2B around it, so
    // the prefix comes off first.
    Message = attest::Tpm2bPayload(Attest, What);
  } catch (const attest::EvidenceError &Error) {
    throw ProofError(Prefix + "signature", Error.what());
  }
  // The signature is checked before the structure is parsed, so every field read below comes from
  // bytes the AK signed.
  RequireProof(Ak.Verifies(Message, Signature), Prefix + "signature",
               What + ": the signature does not verify with the enrolled attestation key");
  TPMS_ATTEST A = Unmarshal<TPMS_ATTEST>(Message, Tss2_MU_TPMS_ATTEST_Unmarshal, Prefix + "signature", What);
  // The type decides which member of the attested union is valid. Without this test a signed NV
  // certification could stand in for a quote, and its fields would be read as the wrong member.
  RequireProof(A.magic == kTpmGenerated && A.type == Type, Prefix + "signature",
               What + ": signed, but not a TPM-made attestation of the expected type");
  if (Nonce) {
    const Bytes Extra(A.extraData.buffer, A.extraData.buffer + A.extraData.size);
    RequireProof(Extra == *Nonce, Prefix + "nonce",
                 What + " answers the nonce " + Hex(Extra) + ", not this verifier's " + Hex(*Nonce) +
                     " (replayed or old evidence)");
  }
  return A;
}

/** Every event's digests: one per bank, and of its data where its type says so. */
void ProveEventData(const EventList &Log) {
  for (const LogEvent &E : Log.Events) {
    // EV_NO_ACTION events are never extended into a PCR; the replay in ProveEvidence passes over
    // them too.
    if (E.Type == kEvNoAction) continue;
    for (const auto &[Alg, Size] : Log.Banks) {
      // The replay silently skips an event with no digest for a bank, so this is where such an
      // event is refused.
      RequireProof(
          E.Digests.count(Alg) == 1, "event data",
          "event at offset " + std::to_string(E.Offset) + " has no " + corvanenv::AlgorithmName(Alg) + " digest");
    }
    std::optional<Bytes> Data = DigestedData(E);
    if (!Data) continue;
    for (const auto &[Alg, Value] : E.Digests) {
      const Bytes Expected = corvanenv::EventDigestOf(*Data, Alg);
      // No result means the algorithm cannot be hashed here. The replay leaves such a bank out as
      // well, so nothing is claimed for it.
      if (Expected.empty()) continue;
      RequireProof(Expected == Value, "event data",
                   "event at offset " + std::to_string(E.Offset) + " (PCR " + std::to_string(E.Pcr) + ", type " +
                       HexN(E.Type, 8) + "): its data does not hash to its " + corvanenv::AlgorithmName(Alg) +
                       " digest");
    }
  }
}

}  // namespace

AkKey::AkKey(const Bytes &Tpm2bPublic) : mPublic(Tpm2bPublic) {
  const TPM2B_PUBLIC P = Unmarshal<TPM2B_PUBLIC>(Tpm2bPublic, Tss2_MU_TPM2B_PUBLIC_Unmarshal, "ak", "the AK public");
  const TPMT_PUBLIC &A = P.publicArea;
  // The restricted attribute is what gives the magic test in ProveAttest its meaning: an
  // unrestricted key would sign any bytes, including a made-up attestation. Fixed to its TPM means
  // the private part cannot be duplicated elsewhere.
  const uint32_t Need = TPMA_OBJECT_SIGN_ENCRYPT | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_FIXEDTPM;
  RequireProof((A.objectAttributes & Need) == Need && !(A.objectAttributes & TPMA_OBJECT_DECRYPT), "ak",
               "the enrolled key is not a restricted signing key fixed to its TPM");
  OSSL_PARAM_BLD *Build = OSSL_PARAM_BLD_new();
  // Type stays null for a key of any other kind. The steps below then do nothing, Key stays null
  // and the last check throws.
  const char *Type = nullptr;
  BIGNUM *N = nullptr, *E = nullptr;
  // Declared outside the branches because the builder only keeps a pointer to these bytes until
  // OSSL_PARAM_BLD_to_param copies them. N and E must live as long for the same reason.
  Bytes Point;
  if (A.type == TPM2_ALG_ECC && A.parameters.eccDetail.curveID == TPM2_ECC_NIST_P256 &&
      A.parameters.eccDetail.scheme.scheme == TPM2_ALG_ECDSA) {
    Type = "EC";
    // 0x04 marks an uncompressed point, followed by X and Y: 1 + 32 + 32 = 65 bytes for P-256 with
    // full-width coordinates.
    Point.push_back(0x04);
    Point.insert(Point.end(), A.unique.ecc.x.buffer, A.unique.ecc.x.buffer + A.unique.ecc.x.size);
    Point.insert(Point.end(), A.unique.ecc.y.buffer, A.unique.ecc.y.buffer + A.unique.ecc.y.size);
    OSSL_PARAM_BLD_push_utf8_string(Build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(Build, OSSL_PKEY_PARAM_PUB_KEY, Point.data(), Point.size());
  } else if (A.type == TPM2_ALG_RSA && A.parameters.rsaDetail.scheme.scheme == TPM2_ALG_RSASSA) {
    Type = "RSA";
    N = BN_bin2bn(A.unique.rsa.buffer, A.unique.rsa.size, nullptr);
    E = BN_new();
    // A TPM writes exponent 0 for the default, 65537, so the zero must not reach OpenSSL as it is.
    BN_set_word(E, A.parameters.rsaDetail.exponent == 0 ? 65537 : A.parameters.rsaDetail.exponent);
    OSSL_PARAM_BLD_push_BN(Build, OSSL_PKEY_PARAM_RSA_N, N);
    OSSL_PARAM_BLD_push_BN(Build, OSSL_PKEY_PARAM_RSA_E, E);
  }
  OSSL_PARAM *Params = Type ? OSSL_PARAM_BLD_to_param(Build) : nullptr;
  EVP_PKEY_CTX *Context = Type ? EVP_PKEY_CTX_new_from_name(nullptr, Type, nullptr) : nullptr;
  EVP_PKEY *Key = nullptr;
  if (Context != nullptr && EVP_PKEY_fromdata_init(Context) == 1)
    EVP_PKEY_fromdata(Context, &Key, EVP_PKEY_PUBLIC_KEY, Params);
  // Everything temporary is released before the check below, because that check throws and a
  // constructor that throws never runs its destructor. The free functions accept null, so both
  // branches and the unsupported case share this path.
  EVP_PKEY_CTX_free(Context);
  OSSL_PARAM_free(Params);
  OSSL_PARAM_BLD_free(Build);
  BN_free(N);
  BN_free(E);
  RequireProof(Key != nullptr, "ak",
               "the enrolled key is neither an ECC P-256 ECDSA nor an RSA RSASSA key this verifier takes");
  // From here the object owns the key and the destructor frees it once, which is why the class
  // cannot be copied.
  mKey = Key;
}

AkKey::~AkKey() { EVP_PKEY_free(static_cast<EVP_PKEY *>(mKey)); }

// Malformed bytes, trailing bytes, a scheme that does not fit the key and an unsupported hash all
// give false, just like a wrong signature. ProveAttest turns that into the failed check.
bool AkKey::Verifies(const Bytes &Message, const Bytes &Signature) const {
  TPMT_SIGNATURE S{};
  size_t Offset = 0;
  if (Tss2_MU_TPMT_SIGNATURE_Unmarshal(Signature.data(), Signature.size(), &Offset, &S) != 0 ||
      Offset != Signature.size()) {
    return false;
  }
  Bytes Der;
  uint16_t Hash = 0;
  EVP_PKEY *Key = static_cast<EVP_PKEY *>(mKey);
  const bool Ec = EVP_PKEY_is_a(Key, "EC");
  // The signature names its own scheme, so it has to agree with the type of the enrolled key
  // before either branch is taken.
  if (S.sigAlg == TPM2_ALG_ECDSA && Ec) {
    Hash = S.signature.ecdsa.hash;
    ECDSA_SIG *Sig = ECDSA_SIG_new();
    // The TPM gives r and s as separate big-endian numbers, while OpenSSL verifies a DER sequence
    // of the two. set0 hands both numbers to Sig, so freeing Sig frees them and they must not be
    // freed again.
    ECDSA_SIG_set0(Sig, BN_bin2bn(S.signature.ecdsa.signatureR.buffer, S.signature.ecdsa.signatureR.size, nullptr),
                   BN_bin2bn(S.signature.ecdsa.signatureS.buffer, S.signature.ecdsa.signatureS.size, nullptr));
    unsigned char *Out = nullptr;
    // With Out null, i2d_ECDSA_SIG allocates the buffer itself, hence the OPENSSL_free after the
    // copy.
    const int Length = i2d_ECDSA_SIG(Sig, &Out);
    if (Length > 0) Der.assign(Out, Out + Length);
    OPENSSL_free(Out);
    ECDSA_SIG_free(Sig);
  } else if (S.sigAlg == TPM2_ALG_RSASSA && !Ec) {
    Hash = S.signature.rsassa.hash;
    // An RSASSA signature is already in the form OpenSSL takes, and PKCS #1 v1.5 is its default
    // padding for RSA, so no padding is set below.
    Der.assign(S.signature.rsassa.sig.buffer, S.signature.rsassa.sig.buffer + S.signature.rsassa.sig.size);
  } else {
    return false;
  }
  // The hash also comes from the signature, but HashMd limits it to SHA-256, SHA-384 and SHA-512;
  // one that names SHA-1 is refused here.
  const EVP_MD *Md = HashMd(Hash);
  if (Md == nullptr || Der.empty()) return false;
  EVP_MD_CTX *Context = EVP_MD_CTX_new();
  const bool Ok = EVP_DigestVerifyInit(Context, nullptr, Md, nullptr, Key) == 1 &&
                  EVP_DigestVerify(Context, Der.data(), Der.size(), Message.data(), Message.size()) == 1;
  EVP_MD_CTX_free(Context);
  return Ok;
}

std::string RecordPublicProblem(const rec::RecordInfo &R, uint32_t NvIndex, uint32_t Attributes, uint16_t Size) {
  // The rule the run and corvane-nv apply to the index.
  return rec::JoinedProblems(rec::UntrustedBecause(R, {NvIndex, Attributes, Size}));
}

// Trust is built in steps: the AK signs the quote, the quote's PCR digest proves the log's
// digests, and those digests prove the event data. Each record is then proven by its own
// certification. A contradiction throws at once, while something merely absent goes to NotProven.
// Moving a step earlier would use data nothing has vouched for yet.
Proven ProveEvidence(const attest::Evidence &E, const AkKey &Ak, const std::optional<Bytes> &Nonce) {
  // Another server's evidence names its own AK: said as such before the signature fails.
  RequireProof(E.AkPublic.empty() || E.AkPublic == Ak.Public(), "ak",
               "the evidence names another attestation key than the enrolled one (evidence from another server)");
  const TPMS_ATTEST Quote = ProveAttest(E.QuoteAttest, E.QuoteSignature, Ak, kStAttestQuote, Nonce, "", "the quote");
  Proven P;
  try {
    P.Log = corvanenv::ParseEventLog(E.EventLog, "event log");
  } catch (const corvanenv::ToolError &Error) {
    throw ProofError("event log", Error.what());
  }
  // Replay every PCR of every bank the log holds and this verifier hashes.
  for (const auto &[Alg, Size] : P.Log.Banks) {
    // Hashing nothing is a probe: a bank is replayed only if its algorithm works here and gives
    // digests of the size the log declares.
    if (corvanenv::EventDigestOf({}, Alg).size() != Size) continue;
    // The lookup creates an empty PCR map, so the bank counts as replayed even if no event extends
    // it.
    P.Replayed[Alg];
  }
  RequireProof(!P.Replayed.empty(), "event log", "the log holds no bank this verifier can hash");
  for (const LogEvent &Event : P.Log.Events) {
    if (Event.Type == kEvNoAction) continue;
    for (auto &[Alg, Pcrs] : P.Replayed) {
      auto D = Event.Digests.find(Alg);
      if (D == Event.Digests.end()) continue;  // refused below, by the data check
      Bytes &Value = Pcrs[Event.Pcr];
      // An empty value marks a PCR no event has touched yet. It starts as zeros of the digest's
      // size, 32 for SHA-256, and each event then extends it, so the order of the log matters.
      if (Value.empty()) Value.assign(D->second.size(), 0);
      Value = corvanenv::ExtendedPcr(Value, D->second, Alg);
    }
  }
  // The PCR digest: the quoted PCRs, bank by bank in the quote's order, each ascending, hashed with the signature's
  // hash.
  const TPMT_SIGNATURE Sig = Unmarshal<TPMT_SIGNATURE>(E.QuoteSignature, Tss2_MU_TPMT_SIGNATURE_Unmarshal, "signature",
                                                       "the quote's signature");
  // Reading the hash through "any" works for ECDSA and RSASSA alike, since both signature
  // structures begin with it.
  const EVP_MD *Md = HashMd(Sig.signature.any.hashAlg);
  RequireProof(Md != nullptr, "signature", "the quote is signed with a hash this verifier does not take");
  Bytes Concatenated;
  const TPML_PCR_SELECTION &Selection = Quote.attested.quote.pcrSelect;
  for (UINT32 B = 0; B < Selection.count; B++) {
    const TPMS_PCR_SELECTION &S = Selection.pcrSelections[B];
    // A missing bank is only an error once a PCR of it is selected, so a selection with no bits
    // set passes.
    auto Bank = P.Replayed.find(S.hash);
    for (uint32_t Pcr = 0; Pcr < 8u * S.sizeofSelect; Pcr++) {
      // Bit Pcr % 8 of byte Pcr / 8 selects a PCR. PCRs 1, 5, 6 and 7 give a first byte of 0x02 +
      // 0x20 + 0x40 + 0x80 = 0xE2, and a three-byte selection covers PCRs 0 to 23.
      if (!(S.pcrSelect[Pcr / 8] & (1u << (Pcr % 8)))) continue;
      RequireProof(Bank != P.Replayed.end(), "pcr digest",
                   "the quote covers bank " + corvanenv::AlgorithmName(S.hash) + ", which the log does not replay");
      auto Value = Bank->second.find(Pcr);
      // A quoted PCR without events still takes part in the digest, as zeros. The lookup in Banks
      // cannot fail, because each replayed bank came from there.
      const Bytes Zero(P.Log.Banks.at(S.hash), 0);
      const Bytes &V = Value == Bank->second.end() ? Zero : Value->second;
      Concatenated.insert(Concatenated.end(), V.begin(), V.end());
      P.Quoted[S.hash].push_back(Pcr);
    }
  }
  const Bytes Replayed = Digest(Md, Concatenated.data(), Concatenated.size());
  const Bytes Signed(Quote.attested.quote.pcrDigest.buffer,
                     Quote.attested.quote.pcrDigest.buffer + Quote.attested.quote.pcrDigest.size);
  // This ties the log to the signed quote. Until it holds, the replayed values are only what the
  // log claims.
  RequireProof(Replayed == Signed, "pcr digest",
               "the quoted PCR digest " + Hex(Signed) + " is not the replay of the event log (" + Hex(Replayed) +
                   "): an event was removed, added or changed, or the log is not this boot's");
  // The PCR digest proves the events' digests, not the data stored beside them. Without this step
  // the data could be changed while the digests stayed the same, and the comparison reads the
  // data.
  ProveEventData(P.Log);
  for (const auto &[Alg, Pcrs] : P.Replayed) {
    for (uint32_t Pcr : kQuotedPcrs) {
      // The lookup adds an empty list for a bank the quote left out, so each of its four PCRs is
      // reported. FullyQuoted therefore has to handle an empty list as well as a missing one.
      const std::vector<uint32_t> &Q = P.Quoted[Alg];
      if (std::find(Q.begin(), Q.end(), Pcr) == Q.end())
        P.NotProven.push_back("PCR " + std::to_string(Pcr) + " (" + corvanenv::AlgorithmName(Alg) + ") is not quoted");
    }
  }
  // The records.
  for (const attest::NvCertification &C : E.Records) {
    const TPM2B_NV_PUBLIC Public =
        Unmarshal<TPM2B_NV_PUBLIC>(C.Public, Tss2_MU_TPM2B_NV_PUBLIC_Unmarshal, "record", "an NV public area");
    const rec::RecordInfo *R = nullptr;
    // Leaves R null when no known record has this index.
    for (const rec::RecordInfo &I : rec::AllRecords()) R = I.NvIndex == Public.nvPublic.nvIndex ? &I : R;
    RequireProof(R != nullptr, "record", "a certified index " + HexN(Public.nvPublic.nvIndex, 8) + " is not a record");
    const std::string Name = HexN(R->NvIndex, 8) + " (" + R->Name + ")";
    // A second certification of the same record is refused, so it cannot replace contents already
    // accepted.
    RequireProof(P.Records.count(R->Kind) == 0, "record", Name + " is certified twice");
    const TPMS_ATTEST A =
        ProveAttest(C.Attest, C.Signature, Ak, kStAttestNv, Nonce, "record ", "the certification of " + Name);
    const EVP_MD *NameMd = HashMd(Public.nvPublic.nameAlg);
    RequireProof(NameMd != nullptr, "record public area", Name + ": a name algorithm this verifier does not take");
    // An index's name is its name algorithm, big-endian, followed by the hash of its public area.
    // With SHA-256 that is 00 0B and 32 bytes, 34 in all.
    Bytes IndexName{uint8_t(Public.nvPublic.nameAlg >> 8), uint8_t(Public.nvPublic.nameAlg)};
    // The hash leaves out the two size bytes of the TPM2B. The unmarshalling above has already
    // shown that they are there.
    const Bytes Hashed = Digest(NameMd, C.Public.data() + 2, C.Public.size() - 2);
    IndexName.insert(IndexName.end(), Hashed.begin(), Hashed.end());
    const Bytes Certified(A.attested.nv.indexName.name, A.attested.nv.indexName.name + A.attested.nv.indexName.size);
    // The certification carries only the index's name, so the attributes and size in the evidence
    // count for something only after they hash to that name.
    RequireProof(Certified == IndexName, "record public area",
                 Name + ": the public area in the evidence is not the one the TPM certified");
    const Bytes Contents(A.attested.nv.nvContents.buffer,
                         A.attested.nv.nvContents.buffer + A.attested.nv.nvContents.size);
    Bytes Given;
    try {
      Given = attest::Tpm2bPayload(C.Contents, "record contents");
    } catch (const attest::EvidenceError &Error) {
      throw ProofError("record", Error.what());
    }
    // The TPM can certify part of an index. Offset zero and a length equal to the index's data
    // size rule that out.
    RequireProof(A.attested.nv.offset == 0 && Contents == Given && Contents.size() == Public.nvPublic.dataSize,
                 "record", Name + ": the contents in the evidence are not the whole record the TPM certified");
    // Runs after the name check on purpose: only now are the attributes known to be those of the
    // real index.
    const std::string Problem = RecordPublicProblem(*R, Public.nvPublic.nvIndex, Public.nvPublic.attributes, Public.nvPublic.dataSize);
    RequireProof(Problem.empty(), "record public area", Name + ": not the platform's record: " + Problem);
    P.Records[R->Kind] = Contents;
  }
  for (const rec::RecordInfo &R : rec::AllRecords()) {
    if (P.Records.count(R.Kind) == 0)
      P.NotProven.push_back("record " + HexN(R.NvIndex, 8) + " (" + R.Name + ") is not certified");
  }
  return P;
}

Proven ProveEvidenceFile(const Bytes &File, const AkKey &Ak, const std::optional<Bytes> &Nonce) {
  attest::Evidence E;
  try {
    E = attest::DecodeEvidence(File);
  } catch (const attest::EvidenceError &Error) {
    throw ProofError("evidence", Error.what());
  }
  return ProveEvidence(E, Ak, Nonce);
}

namespace {

// The eight items: where the platform's measured boot (and Corvane, for the
// inventory) logs each, and the run's metric that covers it.
struct ItemSpec {
  const char *Name;
  uint32_t Pcr;
  // BootOrder lists two types because a log may use either. They differ in what the digest covers,
  // which DigestedData handles.
  std::vector<uint32_t> Types;
  std::u16string Variable;  // "" : any event of the types
  // Looked up with rec::MetricByName, both in the run's own comparison and in the reference's
  // digests.
  const char *Metric;
};
// DisksOf takes the last entry as the inventory, so that one must stay at the end. The order is
// also that of the rows in the verdict.
const std::vector<ItemSpec> &Items() {
  static const std::vector<ItemSpec> kItems = {
      {"SecureBoot", 7, {kEvVariableDriverConfig}, u"SecureBoot", "SecureBootHash"},
      {"PK", 7, {kEvVariableDriverConfig}, u"PK", "PkHash"},
      {"KEK", 7, {kEvVariableDriverConfig}, u"KEK", "KekHash"},
      {"db", 7, {kEvVariableDriverConfig}, u"db", "DbHash"},
      {"dbx", 7, {kEvVariableDriverConfig}, u"dbx", "DbxHash"},
      {"BootOrder", 1, {kEvVariableBoot, kEvVariableBoot2}, u"BootOrder", "BootOrdersHash"},
      {"GPT", 5, {kEvGptEvent}, u"", "GptHash"},
      {"inventory", 6, {kEvInventory}, u"", "SnHash"},
  };
  return kItems;
}

/** The data of every event of the item, in log order. */
std::vector<Bytes> ItemEvents(const EventList &Log, const ItemSpec &Item) {
  std::vector<Bytes> Out;
  for (const LogEvent &E : Log.Events) {
    if (E.Pcr != Item.Pcr || std::find(Item.Types.begin(), Item.Types.end(), E.Type) == Item.Types.end()) continue;
    if (!Item.Variable.empty()) {
      std::optional<VariableData> V = ParseVariable(E.Data);
      // Data that is not a UEFI_VARIABLE_DATA cannot be matched by name and is passed over, so the
      // item may end up as "not measured".
      if (!V || V->Name != Item.Variable) continue;
    }
    Out.push_back(E.Data);
  }
  return Out;
}

/** True when every bank of the replay has the PCR quoted. */
bool FullyQuoted(const Proven &P, uint32_t Pcr) {
  for (const auto &[Alg, Pcrs] : P.Replayed) {
    auto Q = P.Quoted.find(Alg);
    if (Q == P.Quoted.end() || std::find(Q->second.begin(), Q->second.end(), Pcr) == Q->second.end()) return false;
  }
  return true;
}

/** The disks of the log's inventory event; none when it has none or it does not decode. */
std::optional<std::vector<rec::SlotEntry>> DisksOf(const EventList &Log) {
  std::vector<Bytes> Inventory = ItemEvents(Log, Items().back());
  // With several inventory events there is no telling which describes the disks, so none is used.
  // CompareAgainst reports the same case as not proven.
  if (Inventory.size() != 1) return std::nullopt;
  try {
    return rec::ParseDiskInventory(Inventory.front());
  } catch (const rec::RecordError &) {
    return std::nullopt;
  }
}

}  // namespace

Verdict Refused(const std::string &Check, const std::string &Reason) {
  Verdict V;
  V.Exit = corvanenv::kExitBadInput;
  V.Document = {{"verdict", "refused"}, {"refused", {{"check", Check}, {"reason", tooltext::Printable(Reason)}}}};
  return V;
}

namespace {

// What a verdict compares this boot with: per item, its status from this
// boot's events (a gap added to NotProven), and the slot list of the slot picture.
struct Basis {
  // Called only for an item whose PCR is quoted in every replayed bank and that has at least one
  // event. The verdict looks only at "changed" and at the list of gaps, so any other status that
  // is not "same" must come with a gap, or the boot would pass as unchanged.
  std::function<std::string(const ItemSpec &, const std::vector<Bytes> &, std::vector<std::string> &)> Judge;
  // Left empty, the verdict has no slot picture.
  std::optional<rec::SlotList> Slots;
  std::vector<std::string> NotProven;
};

Verdict CompareAgainst(const Proven &Now, const Basis &B) {
  std::vector<std::string> NotProven = Now.NotProven;
  NotProven.insert(NotProven.end(), B.NotProven.begin(), B.NotProven.end());
  // What the boot itself compared and reported: the certified records with this boot's inventory.
  std::optional<corvanenv::RunView> Run;
  const std::optional<std::vector<rec::SlotEntry>> Disks = DisksOf(Now.Log);
  // The certified records are keyed by kind, so a full count means each lookup below finds its
  // record.
  if (Now.Records.size() == rec::AllRecords().size()) {
    try {
      Run = corvanenv::ViewRun({Now.Records.at(rec::RecordKind::Reference), Now.Records.at(rec::RecordKind::Current),
                                Now.Records.at(rec::RecordKind::SlotList)},
                               Disks);
    } catch (const corvanenv::ToolError &Error) {
      // A report that cannot be worked out is a gap in the proof, not a reason to refuse evidence
      // whose signatures hold.
      NotProven.push_back(std::string("the boot's own report: ") + Error.what());
    }
  }
  bool Changed = false;
  Json Items = Json::array();
  for (const ItemSpec &Item : verify::Items()) {
    Json Row = {{"item", Item.Name}, {"pcr", Item.Pcr}};
    const std::vector<Bytes> Is = ItemEvents(Now.Log, Item);
    std::string Status;
    // Tested first because events of an unquoted PCR have no signed value behind them, whatever
    // they say.
    if (!FullyQuoted(Now, Item.Pcr)) {
      Status = "not proven";
      NotProven.push_back(std::string(Item.Name) + ": PCR " + std::to_string(Item.Pcr) +
                          " is not quoted in every bank");
    } else if (Is.empty()) {
      Status = "not measured";
      NotProven.push_back(std::string(Item.Name) + ": no event in PCR " + std::to_string(Item.Pcr) +
                          " of the boot's log");
    } else if (Is.size() > 1 && Item.Pcr == 6) {
      Status = "not proven";
      NotProven.push_back("inventory: more than one inventory event in PCR 6");
    } else {
      Status = B.Judge(Item, Is, NotProven);
      Changed |= Status == "changed";
    }
    Row["status"] = Status;
    if (Run) {
      const rec::MetricComparison &M = Run->Metrics[rec::MetricByName(Item.Metric)];
      Row["run_reported"] = M.Changed;
      const std::string &Text = rec::Metrics()[M.Index].ReportText;
      if (M.Changed && !Text.empty()) Row["run_report"] = Text;
    } else {
      // Null means unknown, as opposed to false, where the boot compared the metric and found no
      // change.
      Row["run_reported"] = nullptr;
    }
    Items.push_back(Row);
  }
  Json Document = {{"items", Items}};
  // The slot picture against the golden slot list, as corvane-nv diff draws it.
  if (Disks && B.Slots) {
    corvanenv::RunView Picture;
    Picture.InventoryKnown = true;
    // The slots come from the basis, not from the certified slot list. The boot's own reports only
    // mark which changes it noticed, and are an empty list when there is no run view.
    Picture.Changes = corvanenv::SlotPicture(*Disks, *B.Slots, Run ? Run->Slots : std::vector<corvanenv::SlotReport>{});
    Picture.BlindSpots = corvanenv::BlindSpotsOf(*Disks);
    const Json Drawn = corvanenv::RunViewJson(Picture, true);
    Document["slot_changes"] = Drawn["slot_changes"];
    Document["unmeasured_disks_possible"] = Drawn["unmeasured_disks_possible"];
    if (!Run) {
      // Without a run view the picture was drawn with no reports, which would read as the boot
      // having missed every change, so the field is set to null.
      for (Json &Row : Document["slot_changes"]) Row["reported_by_run"] = nullptr;
    }
  }
  Json Reports = Json::array();
  if (Run) {
    for (const std::string &R : Run->Reports) Reports.push_back(tooltext::Printable(R));
    Document["run_reports"] = Reports;
  } else {
    Document["run_reports"] = nullptr;
  }
  Document["not_proven"] = NotProven;
  Verdict V;
  // A change outranks a gap in the wording, but both give the same exit status. One changed item
  // and one unquoted PCR read "changed"; the unquoted PCR alone reads "not proven unchanged". Zero
  // needs neither.
  V.Exit = Changed || !NotProven.empty() ? corvanenv::kExitRuntime : 0;
  Document["verdict"] = Changed ? "changed" : NotProven.empty() ? "unchanged" : "not proven unchanged";
  V.Document = Document;
  return V;
}

/** True when Data hashes to Digest with one of the run's two hash policies (SM3, SHA-256). */
bool RunDigestOf(const Bytes &Data, const rec::Digest &Digest) {
  for (uint16_t Alg : {uint16_t(0x0012), uint16_t(TPM2_ALG_SHA256)}) {
    const Bytes D = corvanenv::EventDigestOf(Data, Alg);
    // The size test comes first because std::equal reads D.size() bytes of Digest. It also rejects
    // the empty result of an algorithm that is not available.
    if (D.size() == Digest.size() && std::equal(D.begin(), D.end(), Digest.begin())) return true;
  }
  return false;
}

}  // namespace

Verdict Compare(const Proven &Now, const Proven &Golden) {
  Basis B;
  // Gaps in the golden evidence count against the verdict too, so incomplete golden evidence can
  // never lead to "unchanged".
  for (const std::string &G : Golden.NotProven) B.NotProven.push_back("golden evidence: " + G);
  // Golden is held by reference, which is fine while the Basis is used only within this call.
  B.Judge = [&Golden](const ItemSpec &Item, const std::vector<Bytes> &Is, std::vector<std::string> &Gaps) {
    const std::vector<Bytes> Was = ItemEvents(Golden.Log, Item);
    if (!FullyQuoted(Golden, Item.Pcr)) {
      Gaps.push_back(std::string(Item.Name) + ": PCR " + std::to_string(Item.Pcr) +
                     " is not quoted in every bank of the golden evidence");
      return std::string("not proven");
    }
    if (Was.empty()) {
      Gaps.push_back(std::string(Item.Name) + ": no event in PCR " + std::to_string(Item.Pcr) + " of the golden log");
      return std::string("not measured");
    }
    // The whole lists are compared, so an event added, removed, moved or altered in any byte
    // counts as a change.
    return std::string(Is == Was ? "same" : "changed");
  };
  if (const std::optional<std::vector<rec::SlotEntry>> GoldenDisks = DisksOf(Golden.Log))
    B.Slots = rec::DecodeSlotList(rec::EncodeSlotList(*GoldenDisks));
  return CompareAgainst(Now, B);
}

Verdict CompareWithReference(const Proven &Now, const Bytes &Reference, const Bytes &SlotList) {
  Basis B;
  rec::MetricDigests Digests;
  try {
    // Both inputs are decoded before any comparison, so a bad file refuses the request instead of
    // giving a partial verdict.
    Digests = rec::DecodeDigests(rec::RecordKind::Reference, Reference);
    B.Slots = rec::DecodeSlotList(SlotList);
  } catch (const rec::RecordError &Error) {
    return Refused("input", Error.what());
  }
  // The reference holds the run's own digests: of each variable's value, of the inventory; its GPT digest is
  // of the run's own reading of the disk, which no platform event carries.
  B.Judge = [&Digests](const ItemSpec &Item, const std::vector<Bytes> &Is, std::vector<std::string> &Gaps) {
    const rec::Digest &D = Digests[rec::MetricByName(Item.Metric)];
    const bool Zero = std::all_of(D.begin(), D.end(), [](uint8_t V) { return V == 0; });
    // GPT and the inventory are the items without a variable name. For the inventory a zero digest
    // means there is nothing to compare, while for a variable it has the meaning handled below.
    if (std::string(Item.Name) == "GPT" || (Zero && Item.Variable.empty())) {
      Gaps.push_back(std::string(Item.Name) + ": the reference holds no digest a platform event can be compared with");
      return std::string("not proven");
    }
    // Every event of the item has to match; the first that does not settles it as changed.
    for (const Bytes &Event : Is) {
      if (Item.Variable.empty()) {
        if (!RunDigestOf(Event, D)) return std::string("changed");
        continue;
      }
      // The run keeps a zero digest for a variable that does not exist; the platform measures it with no value.
      const std::optional<VariableData> V = ParseVariable(Event);
      // For an absent dbx the digest is zero: an event with an empty value is the same, and one
      // holding a single byte is changed. With a real digest only the value is hashed, without the
      // GUID and name in front of it.
      if (!V || (Zero ? !V->Value.empty() : !RunDigestOf(V->Value, D))) return std::string("changed");
    }
    return std::string("same");
  };
  return CompareAgainst(Now, B);
}

Verdict VerifyOne(const Bytes &EvidenceFile, const Bytes &AkPublic, const Bytes &Nonce, const Bytes &GoldenFile) {
  try {
    const AkKey Ak(AkPublic);
    const Proven Now = ProveEvidenceFile(EvidenceFile, Ak, Nonce);
    Proven Golden;
    try {
      // The golden evidence must verify with the same AK as the new evidence. It has its own try
      // block so that a refusal says which of the two files failed.
      Golden = ProveEvidenceFile(GoldenFile, Ak, std::nullopt);
    } catch (const ProofError &Error) {
      return Refused("golden " + Error.Check(), Error.Reason());
    }
    return Compare(Now, Golden);
  } catch (const ProofError &Error) {
    // ProofError derives from std::exception, so it has to be caught first or the name of the
    // failed check would be lost.
    return Refused(Error.Check(), Error.Reason());
  } catch (const std::exception &Error) {
    return Refused("evidence", Error.what());
  }
}

Verdict VerifyWithReference(const Bytes &EvidenceFile, const Bytes &AkPublic, const Bytes &Nonce,
                            const Bytes &Reference, const Bytes &SlotList) {
  try {
    const AkKey Ak(AkPublic);
    // A reference that cannot be decoded does not arrive here as an exception:
    // CompareWithReference returns that refusal itself.
    return CompareWithReference(ProveEvidenceFile(EvidenceFile, Ak, Nonce), Reference, SlotList);
  } catch (const ProofError &Error) {
    return Refused(Error.Check(), Error.Reason());
  } catch (const std::exception &Error) {
    return Refused("evidence", Error.what());
  }
}

}  // namespace verify
