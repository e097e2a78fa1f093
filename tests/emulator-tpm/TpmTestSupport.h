// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared pieces of the TPM tests: a scratch directory, an OpenSSL digest
// oracle independent of the emulator's own hashing, and NV attributes.
#pragma once
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Emulator/TpmMarshal.h"

namespace tpmtest {

using emu::tpm::Bytes;

// TPMA_NV bits of a platform-written index read and written under
// TPM_RH_PLATFORM.
constexpr uint32_t kPpWrite = 1u << 0;
constexpr uint32_t kAuthWrite = 1u << 2;
constexpr uint32_t kPpRead = 1u << 16;
constexpr uint32_t kAuthRead = 1u << 18;
constexpr uint32_t kNoDa = 1u << 25;
constexpr uint32_t kPlatformCreate = 1u << 30;
constexpr uint32_t kPlatformIndex = kPpWrite | kPpRead | kAuthWrite | kAuthRead | kNoDa | kPlatformCreate;

constexpr uint32_t kRcBadAuthS1 = 0x9A2;
constexpr uint32_t kRcHandleH2 = 0x28B;  // TPM_RC_HANDLE + handle 2: no such NV index
constexpr uint32_t kRcNvDefined = 0x14C;

class TempDir {
 public:
  TempDir() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "emutpm-XXXXXX").string();
    mPath = ::mkdtemp(Pattern.data());
  }
  ~TempDir() {
    std::error_code Ignored;
    std::filesystem::remove_all(mPath, Ignored);
  }
  std::string File(const std::string &Name) const { return (mPath / Name).string(); }
  std::filesystem::path Path() const { return mPath; }

 private:
  std::filesystem::path mPath;
};

// Digest with OpenSSL by its name ("SHA1", "SHA256", "SHA384", "SHA512").
inline Bytes Digest(const char *Name, const Bytes &Data) {
  EVP_MD *Md = EVP_MD_fetch(nullptr, Name, nullptr);
  Bytes Out(EVP_MAX_MD_SIZE);
  unsigned Size = 0;
  EVP_Digest(Data.data(), Data.size(), Out.data(), &Size, Md, nullptr);
  EVP_MD_free(Md);
  Out.resize(Size);
  return Out;
}

inline Bytes Concat(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

}  // namespace tpmtest
