// SPDX-License-Identifier: BSD-2-Clause-Patent
// MakeCredential as the TPM does it (seed under the EK with RSA-OAEP and
// the label "IDENTITY"; KDFa "STORAGE" for the AES key, "INTEGRITY" for the
// HMAC key, both bound to the AK's name), and the EK certificate's checks.
#include "Enrolment.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <tss2/tss2_mu.h>

#include <cstring>
#include <memory>

#include "AttestEvidence.h"
#include "Verify.h"

namespace verify {

namespace {

constexpr size_t kSecretSize = 32;

// Frees P when the scope ends, also when a ProofError is thrown halfway. It must not be copied,
// since both copies would free the same pointer.
template <typename T, void (*Free)(T *)>
struct Owned {
  T *P = nullptr;
  ~Owned() { Free(P); }
};

Bytes Sha256(const Bytes &Data) {
  Bytes Out(32);
  EVP_Digest(Data.data(), Data.size(), Out.data(), nullptr, EVP_sha256(), nullptr);
  return Out;
}

// Big-endian, as TPM structures are marshalled: 0x0102 becomes the bytes 01 02. Only the low 16
// bits of V are kept.
void PutU16(Bytes &Out, size_t V) { Out.insert(Out.end(), {uint8_t(V >> 8), uint8_t(V)}); }
void PutU32(Bytes &Out, uint32_t V) {
  Out.insert(Out.end(), {uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)});
}

/** KDFa with SHA-256 (the EK's name algorithm): Bits of key from Key, Label, ContextU. */
Bytes Kdfa(const Bytes &Key, const char *Label, const Bytes &ContextU, uint32_t Bits) {
  Bytes Out;
  // The counter starts at 1 and each round adds 32 bytes. The 128 and 256 bits asked for in this
  // file both take a single round; the resize below then cuts the block to 16 bytes or keeps all
  // 32.
  for (uint32_t Counter = 1; Out.size() * 8 < Bits; Counter++) {
    Bytes Input;
    PutU32(Input, Counter);
    Input.insert(Input.end(), Label, Label + std::strlen(Label) + 1);  // with its zero byte
    Input.insert(Input.end(), ContextU.begin(), ContextU.end());
    // The requested length is part of the HMAC input, so a 128-bit key is not simply the first
    // half of a 256-bit key made from the same inputs.
    PutU32(Input, Bits);
    Bytes Block(32);
    unsigned Length = 0;
    HMAC(EVP_sha256(), Key.data(), static_cast<int>(Key.size()), Input.data(), Input.size(), Block.data(), &Length);
    Out.insert(Out.end(), Block.begin(), Block.end());
  }
  Out.resize(Bits / 8);
  return Out;
}

/** The name of a TPM2B_PUBLIC: its name algorithm and the digest of its TPMT_PUBLIC (SHA-256 only). */
Bytes NameOf(const Bytes &Tpm2bPublic, const std::string &Check) {
  TPM2B_PUBLIC P{};
  size_t Offset = 0;
  // The structure must fill the input exactly. Trailing bytes would otherwise enter the digest
  // below, which runs to the end of the input.
  if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(Tpm2bPublic.data(), Tpm2bPublic.size(), &Offset, &P) != 0 ||
      Offset != Tpm2bPublic.size() || P.publicArea.nameAlg != TPM2_ALG_SHA256) {
    throw ProofError(Check, "not a TPM2B_PUBLIC with a SHA-256 name");
  }
  Bytes Name;
  PutU16(Name, TPM2_ALG_SHA256);
  // The name covers the TPMT_PUBLIC alone, so the two size bytes in front are skipped. The result
  // is 34 bytes: 00 0B for the algorithm, then the digest.
  const Bytes Digest = Sha256(Bytes(Tpm2bPublic.begin() + 2, Tpm2bPublic.end()));
  Name.insert(Name.end(), Digest.begin(), Digest.end());
  return Name;
}

/** The EK's RSA key as OpenSSL's, from its TPM2B_PUBLIC. */
EVP_PKEY *EkKey(const Bytes &EkPublic) {
  // The caller owns the returned key. AES-128 is required here because MakeChallenge encrypts the
  // secret with that cipher, and the TPM decrypts it with the EK's own symmetric algorithm.
  TPM2B_PUBLIC P{};
  size_t Offset = 0;
  if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(EkPublic.data(), EkPublic.size(), &Offset, &P) != 0 || Offset != EkPublic.size() ||
      P.publicArea.type != TPM2_ALG_RSA || P.publicArea.parameters.rsaDetail.symmetric.algorithm != TPM2_ALG_AES ||
      P.publicArea.parameters.rsaDetail.symmetric.keyBits.aes != 128) {
    throw ProofError("ek", "the EK public is not an RSA EK with AES-128 (the TCG default template)");
  }
  Owned<BIGNUM, BN_free> N{BN_bin2bn(P.publicArea.unique.rsa.buffer, P.publicArea.unique.rsa.size, nullptr)};
  Owned<BIGNUM, BN_free> E{BN_new()};
  // An exponent of 0 in a TPM public area stands for the default, 65537.
  BN_set_word(E.P, P.publicArea.parameters.rsaDetail.exponent ? P.publicArea.parameters.rsaDetail.exponent : 65537);
  Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> Build{OSSL_PARAM_BLD_new()};
  // The builder keeps only references to the numbers until OSSL_PARAM_BLD_to_param runs, so N and
  // E must outlive that call.
  OSSL_PARAM_BLD_push_BN(Build.P, OSSL_PKEY_PARAM_RSA_N, N.P);
  OSSL_PARAM_BLD_push_BN(Build.P, OSSL_PKEY_PARAM_RSA_E, E.P);
  Owned<OSSL_PARAM, OSSL_PARAM_free> Params{OSSL_PARAM_BLD_to_param(Build.P)};
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> Context{EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)};
  EVP_PKEY *Key = nullptr;
  if (EVP_PKEY_fromdata_init(Context.P) != 1 || EVP_PKEY_fromdata(Context.P, &Key, EVP_PKEY_PUBLIC_KEY, Params.P) != 1)
    throw ProofError("ek", "the EK public does not make an RSA key");
  return Key;
}

}  // namespace

// Expected stays with the verifier for CheckEnrolment, while Credential and Secret go to the TPM.
// A random seed travels encrypted under the EK, and the keys that encrypt and authenticate the
// credential are both derived from it. Only the TPM holding the EK can recover the seed, and it
// releases the secret only for a key with the AK's name.
Challenge MakeChallenge(const Bytes &EkPublic, const Bytes &AkPublic) {
  const Bytes AkName = NameOf(AkPublic, "ak");
  Owned<EVP_PKEY, EVP_PKEY_free> Ek{EkKey(EkPublic)};
  Challenge C;
  C.Expected.resize(kSecretSize);
  Bytes Seed(32);
  if (RAND_bytes(C.Expected.data(), kSecretSize) != 1 || RAND_bytes(Seed.data(), 32) != 1)
    throw ProofError("challenge", "no random bytes");
  // The seed, under the EK: RSA-OAEP with SHA-256 and the label "IDENTITY" (its zero byte included).
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> Rsa{EVP_PKEY_CTX_new(Ek.P, nullptr)};
  static const char kLabel[] = "IDENTITY";
  // The context takes ownership of the label and frees it with OPENSSL_free, so it gets a heap
  // copy, not the static array. sizeof counts the zero byte, which gives 9 bytes.
  void *Label = OPENSSL_memdup(kLabel, sizeof kLabel);
  size_t Length = 0;
  Bytes Encrypted;
  // The last call in this chain has no output buffer and only asks for the largest possible
  // length; the encryption itself follows once Encrypted has that size.
  if (EVP_PKEY_encrypt_init(Rsa.P) != 1 || EVP_PKEY_CTX_set_rsa_padding(Rsa.P, RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(Rsa.P, EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set0_rsa_oaep_label(Rsa.P, Label, sizeof kLabel) != 1 ||
      EVP_PKEY_encrypt(Rsa.P, nullptr, &Length, Seed.data(), Seed.size()) != 1) {
    throw ProofError("ek", "RSA-OAEP under the EK failed");
  }
  Encrypted.resize(Length);
  EVP_PKEY_encrypt(Rsa.P, Encrypted.data(), &Length, Seed.data(), Seed.size());
  Encrypted.resize(Length);
  // The size prefix makes this a TPM2B_ENCRYPTED_SECRET. For a 2048-bit EK it holds 256 bytes, 258
  // with the prefix.
  PutU16(C.Secret, Encrypted.size());
  C.Secret.insert(C.Secret.end(), Encrypted.begin(), Encrypted.end());
  // The secret as a TPM2B_DIGEST, AES-128-CFB with a zero IV under the STORAGE key.
  Bytes Plain;
  // The size field is encrypted together with the secret: 2 + 32 = 34 bytes. CFB keeps the length,
  // so EncIdentity has 34 bytes too.
  PutU16(Plain, C.Expected.size());
  Plain.insert(Plain.end(), C.Expected.begin(), C.Expected.end());
  const Bytes SymKey = Kdfa(Seed, "STORAGE", AkName, 128);
  Bytes EncIdentity(Plain.size());
  // The TPM's scheme fixes the IV at zero. Key and IV still do not repeat between challenges, as
  // the key comes from a fresh seed.
  const uint8_t Iv[16] = {};
  Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> Aes{EVP_CIPHER_CTX_new()};
  int Out = 0;
  EVP_EncryptInit_ex(Aes.P, EVP_aes_128_cfb(), nullptr, SymKey.data(), Iv);
  EVP_EncryptUpdate(Aes.P, EncIdentity.data(), &Out, Plain.data(), static_cast<int>(Plain.size()));
  // The outer HMAC over the encrypted identity and the AK's name.
  const Bytes HmacKey = Kdfa(Seed, "INTEGRITY", {}, 256);
  // The HMAC is taken over the ciphertext, with the name appended after it. The TPM checks it in
  // the same order before decrypting, so changing either part makes activation fail.
  Bytes Mac(32), Message = EncIdentity;
  Message.insert(Message.end(), AkName.begin(), AkName.end());
  HMAC(EVP_sha256(), HmacKey.data(), static_cast<int>(HmacKey.size()), Message.data(), Message.size(), Mac.data(),
       nullptr);
  // The outer size counts the HMAC's own size field, the HMAC and the ciphertext: 2 + 32 + 34 =
  // 68, so Credential is 70 bytes. The ciphertext gets no size of its own; it is whatever follows
  // the HMAC.
  PutU16(C.Credential, 2 + Mac.size() + EncIdentity.size());
  PutU16(C.Credential, Mac.size());
  C.Credential.insert(C.Credential.end(), Mac.begin(), Mac.end());
  C.Credential.insert(C.Credential.end(), EncIdentity.begin(), EncIdentity.end());
  OPENSSL_cleanse(Seed.data(), Seed.size());
  return C;
}

// No separator is needed between the parts, because each starts with its own size;
// SplitChallengeFile relies on that.
Bytes ChallengeFile(const Challenge &C) {
  Bytes Out = C.Credential;
  Out.insert(Out.end(), C.Secret.begin(), C.Secret.end());
  return Out;
}

// Undoes ChallengeFile. With a 70-byte credential and a 2048-bit EK, First is 2 + 68 = 70 and
// Second is 2 + 256 = 258, so the file must have 328 bytes. The outputs are written only when the
// split succeeds.
bool SplitChallengeFile(const Bytes &File, Bytes *Credential, Bytes *Secret) {
  if (File.size() < 2) return false;
  const size_t First = 2 + (size_t(File[0]) << 8 | File[1]);
  // The second size field must lie within the file before its two bytes are read.
  if (File.size() < First + 2) return false;
  const size_t Second = 2 + (size_t(File[First]) << 8 | File[First + 1]);
  if (File.size() != First + Second) return false;
  Credential->assign(File.begin(), File.begin() + First);
  Secret->assign(File.begin() + First, File.end());
  return true;
}

nlohmann::json CheckEnrolment(const Bytes &Expected, const Bytes &Answer, const Bytes &EkPublic, const Bytes &EkCert,
                              const std::string &CaPemFile) {
  // The sizes are compared first because CRYPTO_memcmp reads Expected.size() bytes from both
  // buffers. Its running time does not depend on where they differ.
  if (Expected.size() != Answer.size() || CRYPTO_memcmp(Expected.data(), Answer.data(), Expected.size()) != 0) {
    throw ProofError("credential",
                     "the answer is not the challenge's secret: the AK does not live in the TPM of this EK");
  }
  const unsigned char *Der = EkCert.data();
  Owned<X509, X509_free> Cert{d2i_X509(nullptr, &Der, static_cast<long>(EkCert.size()))};
  // d2i_X509 moves Der past what it parsed, so a Der short of the end means extra bytes after the
  // certificate.
  if (Cert.P == nullptr || Der != EkCert.data() + EkCert.size())
    throw ProofError("ek certificate", "not a DER X.509 certificate");
  Owned<EVP_PKEY, EVP_PKEY_free> Ek{EkKey(EkPublic)};
  // Ties the certificate to the EK the challenge was made for; a valid certificate of another TPM
  // stops here. The key from X509_get0_pubkey still belongs to Cert and must not be freed.
  if (EVP_PKEY_eq(X509_get0_pubkey(Cert.P), Ek.P) != 1)
    throw ProofError("ek certificate", "the certificate is of another key than the EK the challenge was made for");
  Owned<X509_STORE, X509_STORE_free> Store{X509_STORE_new()};
  if (X509_STORE_load_file(Store.P, CaPemFile.c_str()) != 1)
    throw ProofError("ek certificate", CaPemFile + ": no CA certificates can be read from it");
  Owned<X509_STORE_CTX, X509_STORE_CTX_free> Context{X509_STORE_CTX_new()};
  // The store holds just what CaPemFile supplied, with no system CAs. No untrusted chain is passed
  // either, so any intermediate certificate has to be in that file as well.
  X509_STORE_CTX_init(Context.P, Store.P, Cert.P, nullptr);
  if (X509_verify_cert(Context.P) != 1) {
    throw ProofError("ek certificate", std::string("the certificate does not chain to the CA: ") +
                                           X509_verify_cert_error_string(X509_STORE_CTX_get_error(Context.P)));
  }
  char Issuer[256];
  // Given a buffer, X509_NAME_oneline cuts a long name to fit and ends it with a zero byte.
  X509_NAME_oneline(X509_get_issuer_name(Cert.P), Issuer, sizeof Issuer);
  return {{"enrolled", true}, {"ek_certificate_issuer", tooltext::Printable(Issuer)}};
}

}  // namespace verify
