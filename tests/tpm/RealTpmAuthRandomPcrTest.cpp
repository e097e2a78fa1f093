// SPDX-License-Identifier: BSD-2-Clause-Patent
// HierarchyChangeAuth, Tpm2GetRandom and Tpm2PcrWrite through the object
// against the libtpms TPM; expected PCR values computed with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "Emulator/TpmCommands.h"
#include "RealTpmFixture.h"
#include "Corvane/RunNvIndices.h"

using namespace tpmtest;
using Bytes = std::vector<uint8_t>;

namespace {

class RealTpmAuthRandomPcrTest : public RealTpmTest {};

// OpenSSL's name of a TPM hash algorithm; nullptr for one it has no name for.
const char *OpenSslName(uint16_t AlgId) {
  // The cases are TPM algorithm identifiers. A bank with any other hash fails the PCR test through
  // the nullptr instead of being skipped unnoticed.
  switch (AlgId) {
    case 0x0004: return "SHA1";
    case 0x000B: return "SHA256";
    case 0x000C: return "SHA384";
    case 0x000D: return "SHA512";
    case 0x0012: return "SM3";
    default: return nullptr;
  }
}

Bytes Digest(const char *Name, const Bytes &Data) {
  EVP_MD *Md = EVP_MD_fetch(nullptr, Name, nullptr);
  EXPECT_NE(Md, nullptr) << Name;
  // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value. The
  // empty result then makes the caller's comparison fail.
  if (Md == nullptr) return {};
  // Sized for the largest digest, then cut to the length OpenSSL reports, for example 32 for
  // SHA256.
  Bytes Out(EVP_MAX_MD_SIZE);
  unsigned Size = 0;
  EVP_Digest(Data.data(), Data.size(), Out.data(), &Size, Md, nullptr);
  EVP_MD_free(Md);
  Out.resize(Size);
  return Out;
}

// Builds a password session: handle 0x40000009 is TPM_RS_PW, and the hmac field carries the
// password itself. Zeroing the record first leaves the nonce empty. The password must fit
// hmac.buffer.
TPMS_AUTH_COMMAND PasswordRecord(const Bytes &Password) {
  TPMS_AUTH_COMMAND Record;
  std::memset(&Record, 0, sizeof Record);
  Record.sessionHandle = 0x40000009;
  Record.hmac.size = uint16_t(Password.size());
  std::memcpy(Record.hmac.buffer, Password.data(), Password.size());
  return Record;
}

}  // namespace

TEST_F(RealTpmAuthRandomPcrTest, HierarchyChangeAuthReplacesTheEmptyPlatformAuth) {
  TPM2B_AUTH NewAuth{};
  NewAuth.size = 16;
  // 29 is odd, so the 16 bytes all differ. The last one is 0xE9, which matters because a TPM drops
  // trailing zeros from authorization values.
  for (int I = 0; I < 16; I++) NewAuth.buffer[I] = uint8_t(0x5A ^ (I * 29));
  ASSERT_EQ(Object->HierarchyChangeAuth(Object, runindices::kRunAuthHandle, nullptr, &NewAuth), EFI_SUCCESS);
  // 45 = 10 header + 4 handle + 4 authorization size + 9 empty password session + 2 + 16 for the
  // new value.
  EXPECT_EQ(Tcg2.Traffic().back().Command.size(), 45u);

  // The empty password no longer authorizes the platform hierarchy...
  Configure(0x01800300, runindices::kRunAuthHandle, 16);
  Object->NvPublic.nvPublic.attributes = runindices::kRunNvAttributes;
  EXPECT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_DEVICE_ERROR);
  // 0x9A2 is TPM_RC_BAD_AUTH (0x0A2) with 0x900 added, which places the error in the first
  // session.
  EXPECT_EQ(LastResponseCode(), 0x9A2u);

  // ...the new value does.
  const TPMS_AUTH_COMMAND Record = PasswordRecord(Bytes(NewAuth.buffer, NewAuth.buffer + 16));
  EXPECT_EQ(Object->Tpm2NvDefineSpace(Object, &Record), EFI_SUCCESS);
  // Removal needs the new value too. This refusal leaves the index in place, so the authorized
  // removal below still has something to remove.
  EXPECT_EQ(Object->Tpm2NvUnDefineSpace(Object, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(LastResponseCode(), 0x9A2u);
  EXPECT_EQ(Object->Tpm2NvUnDefineSpace(Object, &Record), EFI_SUCCESS);

  // A second change without the current value fails, with its log line.
  Board.ClearLog();
  EXPECT_EQ(Object->HierarchyChangeAuth(Object, runindices::kRunAuthHandle, nullptr, &NewAuth), EFI_DEVICE_ERROR);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"HierarchyChangeAuth: Response Code error! 0x000009a2\r\n"});
  // Size 0 sets the platform authorization back to empty, and only the record with the current
  // value gets that accepted.
  TPM2B_AUTH Empty{};
  EXPECT_EQ(Object->HierarchyChangeAuth(Object, runindices::kRunAuthHandle, &Record, &Empty), EFI_SUCCESS);
}

TEST_F(RealTpmAuthRandomPcrTest, GetRandomFromTheTpm) {
  ASSERT_NE(Tcg2.TpmManufacturer(), 0x494E5443u) << "libtpms is not INTC: the TPM path";
  for (uint32_t Count : {0u, 1u, 32u, 64u}) {
    SCOPED_TRACE(Count);
    // Drops earlier commands, so Traffic()[0] below is the one sent in this round.
    Tcg2.ClearTraffic();
    // The buffer has 64 bytes whatever the count, so that bytes written past a smaller count can
    // be seen. For count 0 the whole buffer must stay zero.
    Bytes Out(64, 0);
    ASSERT_EQ(Object->Tpm2GetRandom(Object, Count, Out.data()), EFI_SUCCESS);
    ASSERT_EQ(Tcg2.Traffic().size(), 1u);
    EXPECT_EQ(Tcg2.Traffic()[0].Command, (Bytes{0x80, 0x01, 0, 0, 0, 0x0C, 0, 0, 0x01, 0x7B, 0, uint8_t(Count)}));
    EXPECT_EQ(LastResponseCode(), 0u);
    EXPECT_TRUE(std::all_of(Out.begin() + Count, Out.end(), [](uint8_t B) { return B == 0; }))
        << "nothing past the count";
  }
  Bytes First(32), Second(32);
  ASSERT_EQ(Object->Tpm2GetRandom(Object, 32, First.data()), EFI_SUCCESS);
  ASSERT_EQ(Object->Tpm2GetRandom(Object, 32, Second.data()), EFI_SUCCESS);
  EXPECT_NE(First, Second);
  // First starts out as zeros, so this catches a call that reports success without writing.
  EXPECT_NE(First, Bytes(32, 0));
}

// The RDRAND path is reached only with a capability claiming INTC.
TEST_F(RealTpmAuthRandomPcrTest, GetRandomOfAnIntcTpmSendsNothing) {
  // Only the manufacturer the capability reports changes; the engine behind it stays libtpms. That
  // makes the empty traffic proof that the bytes did not come from the TPM.
  Tcg2.SetManufacturerOverride(0x494E5443);
  Tcg2.ClearTraffic();
  Bytes Out(16, 0);
  ASSERT_EQ(Object->Tpm2GetRandom(Object, 16, Out.data()), EFI_SUCCESS);
  EXPECT_TRUE(Tcg2.Traffic().empty());
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"ManufacturerID = 494e5443\n", "Matched. ..\n"}));
}

TEST_F(RealTpmAuthRandomPcrTest, PcrWriteExtendsEveryActiveBankAndLogsTheBuffer) {
  Bytes Inventory(27 + 4 * 27);
  for (size_t I = 0; I < Inventory.size(); I++) Inventory[I] = uint8_t(I * 31 + 5);

  unsigned Checked = 0;
  bool Sha256Bank = false;
  for (const emu::tpm::PcrBank &Bank : Tcg2.Banks()) {
    if (!Bank.Active) continue;
    Bytes Before;
    ASSERT_EQ(emu::tpm::PcrRead(Tpm, Bank.Algorithm->AlgId, 6, &Before), 0u);
    // The expected values below are computed from an all-zero PCR, so this start has to hold
    // before anything is extended.
    EXPECT_EQ(Before, Bytes(Bank.Algorithm->DigestSize, 0)) << "PCR 6 after TPM2_Startup(CLEAR)";
  }
  ASSERT_EQ(Object->Tpm2PcrWrite(Object, 0x80001000, 6, uint32_t(Inventory.size()), Inventory.data()), EFI_SUCCESS);

  for (const emu::tpm::PcrBank &Bank : Tcg2.Banks()) {
    if (!Bank.Active) continue;
    const char *Name = OpenSslName(Bank.Algorithm->AlgId);
    ASSERT_NE(Name, nullptr) << "bank 0x" << std::hex << Bank.Algorithm->AlgId;
    SCOPED_TRACE(Name);
    Bytes Pcr;
    ASSERT_EQ(emu::tpm::PcrRead(Tpm, Bank.Algorithm->AlgId, 6, &Pcr), 0u);
    // An extend sets the PCR to H(old value || H(data)). For SHA256 that hashes 32 zero bytes
    // followed by the 32-byte digest of the inventory.
    Bytes Extend(Bank.Algorithm->DigestSize, 0);
    const Bytes Measured = Digest(Name, Inventory);
    Extend.insert(Extend.end(), Measured.begin(), Measured.end());
    EXPECT_EQ(Pcr, Digest(Name, Extend));
    Sha256Bank |= Bank.Algorithm->AlgId == 0x000B;
    Checked++;
  }
  // Without an active bank the loop would compare nothing and still pass.
  EXPECT_GE(Checked, 1u);
  EXPECT_TRUE(Sha256Bank);

  const auto &Events = Tcg2.EventLog().Events();
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(Events.back().PcrIndex, 6u);
  EXPECT_EQ(Events.back().EventType, 0x80001000u);
  EXPECT_EQ(Events.back().Data, Inventory);
  // One logged event carries a digest for each active bank, so the count must match the banks
  // checked above.
  EXPECT_EQ(Events.back().Digests.size(), Checked);
}
