// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "MeasureFixture.h"

#include <openssl/evp.h>

#include "Guid/Variables.h"
#include "Library/UefiLib.h"
#include "measure/GptMeasure.h"
#include "run/RunContext.h"

namespace measure_test {

// Runs measurement code as the Corvane image on an emulated platform and computes the expected
// digests with OpenSSL. SetUp and Reboot both end in StartPlatform, which resets the driver's
// globals and writes the hash policy again. The pool check runs before a platform is destroyed,
// since the platform holds the allocation records.
const char *PolicyName(HashPolicy Policy) { return Policy == HashPolicy::Sha256 ? "Sha256" : "Sm3"; }

Digest OracleDigest(HashPolicy Policy, const std::vector<uint8_t> &Data) {
  Digest Out{};
  unsigned int Length = 0;
  const EVP_MD *Md = Policy == HashPolicy::Sha256 ? EVP_sha256() : EVP_sm3();
  // Both algorithms write 32 bytes, exactly the size of Digest.
  EXPECT_EQ(EVP_Digest(Data.data(), Data.size(), Out.data(), &Length, Md, nullptr), 1);
  EXPECT_EQ(Length, 32u);
  return Out;
}

Digest Untouched() {
  Digest D;
  D.fill(0xA5);
  return D;
}

void MeasureTest::StartPlatform() {
  mPlatform = std::make_unique<emu::Platform>();
  EFI_SYSTEM_TABLE *St = mPlatform->SystemTable();
  // What the entry's library constructor and the run would have kept.
  AsCorvane([&] { UefiLibConstructor(mPlatform->ImageHandle("Corvane"), St); });
  mSystemTable = St;
  mRuntimeServices = St->RuntimeServices;
  // A fresh load of the image starts its module-level state at zero.
  mGptMeasureCount = 0;
  mGptMeasured = FALSE;
  // A new platform lacks the Setup variable; mPolicy outlives it, so a policy chosen before Reboot
  // still applies.
  SetPolicy(mPolicy);
}

void MeasureTest::SetUp() { StartPlatform(); }

void MeasureTest::TearDown() {
  ExpectPoolClean();
  // These globals point at the platform's tables and are cleared before it goes away.
  mSystemTable = nullptr;
  mRuntimeServices = nullptr;
  mPlatform.reset();
}

void MeasureTest::Reboot() {
  ExpectPoolClean();
  mPlatform.reset();
  StartPlatform();
}

void MeasureTest::SetPolicy(HashPolicy Policy) {
  mPolicy = Policy;
  std::vector<uint8_t> Setup(64, 0);
  Setup[52] = static_cast<uint8_t>(Policy);
  mPlatform->SetVariable(u"Setup", gSetupVariableGuid, 0x7, Setup);
}

void MeasureTest::AsCorvane(const std::function<void()> &Fn) { mPlatform->RunAs("Corvane", Fn); }

std::vector<UINTN> MeasureTest::LevelsOf(const std::string &Text) const {
  std::vector<UINTN> Levels;
  for (const auto &Line : mPlatform->Log()) {
    if (Line.Text == Text) Levels.push_back(Line.Level);
  }
  return Levels;
}

void MeasureTest::ExpectPoolClean() {
  // Blocks of other owners are ignored.
  for (const auto &Block : mPlatform->LiveAllocations()) {
    EXPECT_NE(Block.Owner, "Corvane") << "pool block of " << Block.Size << " bytes not freed";
  }
  // The streamed message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(mPlatform->PoolErrors().empty()) << mPlatform->PoolErrors().front();
}

}  // namespace measure_test
