// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ground every measurement test stands on: an emulated platform on which
// Corvane's measurement routines run as the Corvane image, the hash policy in
// its Setup variable, OpenSSL as the digest oracle, and the pool check after
// every case.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Emulator/Platform.h"

namespace measure_test {

using Digest = std::array<uint8_t, 32>;

// Setup byte 52: 1 selects SHA-256, anything else SM3.
enum class HashPolicy : uint8_t { Sm3 = 0, Sha256 = 1 };
const char *PolicyName(HashPolicy Policy);

// SM3 or SHA-256 of Data by OpenSSL's libcrypto.
Digest OracleDigest(HashPolicy Policy, const std::vector<uint8_t> &Data);

// A digest slot as the run leaves it before measuring (zero-filled), or a
// pattern that shows any write.
constexpr Digest kZeroDigest = {};
Digest Untouched();

class MeasureTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  emu::Platform &P() { return *mPlatform; }
  // Throws the platform away and starts a new one, as a reboot does: the
  // driver's module-level state starts from zero again. Devices and
  // variables must be set up anew.
  void Reboot();
  // Writes the Setup variable with the policy byte at 52 (a 64-byte variable).
  void SetPolicy(HashPolicy Policy);
  HashPolicy Policy() const { return mPolicy; }
  // Runs Fn as the Corvane image (pool owner and log tag).
  void AsCorvane(const std::function<void()> &Fn);
  // Log lines with exactly this text, and their levels.
  std::vector<UINTN> LevelsOf(const std::string &Text) const;
  // Pool blocks still held by Corvane, and misuse seen; both must be empty.
  void ExpectPoolClean();

 private:
  void StartPlatform();
  std::unique_ptr<emu::Platform> mPlatform;
  HashPolicy mPolicy = HashPolicy::Sm3;
};

}  // namespace measure_test
