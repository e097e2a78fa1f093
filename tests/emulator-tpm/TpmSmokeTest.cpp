// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boots the smoke driver in the emulator: random bytes from the libtpms TPM
// through TCG2, an NV index defined, written and read back under the platform
// hierarchy, its debug lines with their levels, and no pool left allocated.
#include <gtest/gtest.h>

#include <functional>

#include "Emulator/Platform.h"
#include "Emulator/Tcg2Device.h"
#include "Emulator/TpmEngine.h"
#include "Emulator/TpmCommands.h"
#include "Library/DebugLib.h"
#include "TpmTestSupport.h"

using namespace emu;
using namespace emu::tpm;
using namespace tpmtest;

namespace {

constexpr uint32_t kSmokeIndex = 0x01C10100;
constexpr char kEntry[] = "TpmSmokeDriverEntry";

Bytes FromHex(const std::string &Text) {
  Bytes Out;
  for (size_t I = 0; I + 1 < Text.size(); I += 2) Out.push_back(static_cast<uint8_t>(std::stoul(Text.substr(I, 2), nullptr, 16)));
  return Out;
}

}  // namespace

TEST(TpmSmoke, DriverTakesRandomBytesAndRoundTripsThemThroughNv) {
  TpmEngine Tpm;
  Platform Board;
  Tcg2Device &Tcg2 = Tcg2Device::Install(Board, Tpm);
  ASSERT_EQ(Board.LoadDriver(TPM_SMOKE_MODULE, kEntry, "TpmSmoke"), EFI_SUCCESS) << Board.LastLoadError();

  const std::vector<LogLine> &Log = Board.Log();
  ASSERT_EQ(Log.size(), 3u) << Board.LogText();
  const std::string Prefix = "TpmSmoke: random ";
  ASSERT_EQ(Log[0].Text.compare(0, Prefix.size(), Prefix), 0) << Log[0].Text;
  const std::string Hex = Log[0].Text.substr(Prefix.size(), 32);
  EXPECT_EQ(Log[0].Text, Prefix + Hex + "\n");
  EXPECT_EQ(Log[1].Text, "TpmSmoke: NV index 0x01C10100 defined\n");
  EXPECT_EQ(Log[2].Text, "TpmSmoke: NV read-back matches\n");
  for (const LogLine &L : Log) {
    EXPECT_EQ(L.Level, DEBUG_INFO) << L.Text;
    EXPECT_EQ(L.Image, "TpmSmoke");
  }

  // The bytes came from the TPM's GetRandom answer and are now in NV.
  const Bytes Random = FromHex(Hex);
  ASSERT_EQ(Random.size(), 16u);
  ASSERT_EQ(Tcg2.Traffic().size(), 4u);
  const Bytes &GetRandomResponse = Tcg2.Traffic()[0].Response;
  EXPECT_EQ(Bytes(GetRandomResponse.begin() + 12, GetRandomResponse.end()), Random);
  const uint8_t Commands[] = {0x7B, 0x2A, 0x37, 0x4E};  // GetRandom, NV_DefineSpace, NV_Write, NV_Read
  for (size_t I = 0; I < 4; I++) {
    EXPECT_EQ(Tcg2.Traffic()[I].Command[9], Commands[I]);
    EXPECT_EQ(ResponseCode(Tcg2.Traffic()[I].Response), 0u);
  }
  Bytes Nv;
  ASSERT_EQ(NvRead(Tpm, kRhPlatform, kSmokeIndex, 16, 0, &Nv), 0u);
  EXPECT_EQ(Nv, Random);

  EXPECT_TRUE(Board.LiveAllocations().empty());
  EXPECT_TRUE(Board.PoolErrors().empty());
}

// Failures are logged at error level and still free the pool.
TEST(TpmSmoke, FailuresAreLoggedAtErrorLevelAndLeaveNoPool) {
  struct Case {
    const char *Name;
    std::function<void(Platform &, Tcg2Device &, TpmEngine &)> Arrange;
    EFI_STATUS Status;
    std::string ErrorLine;
  };
  const Case Cases[] = {
      {"no TCG2", [](Platform &, Tcg2Device &T, TpmEngine &) { T.SetPresent(false); }, EFI_NOT_FOUND,
       "TpmSmoke: no TCG2 protocol: Not Found\n"},
      {"transport", [](Platform &B, Tcg2Device &, TpmEngine &) { B.FailNext("Tcg2.SubmitCommand", 1, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, "TpmSmoke: GetRandom SubmitCommand: Device Error\n"},
      // A non-empty platform authorization makes the TPM refuse the definition.
      {"platform auth set",
       [](Platform &, Tcg2Device &, TpmEngine &Tpm) { ASSERT_EQ(HierarchyChangeAuth(Tpm, kRhPlatform, {1, 2}), 0u); },
       EFI_DEVICE_ERROR, "TpmSmoke: NV_DefineSpace response code 0x9A2\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TpmEngine Tpm;
    Platform Board;
    Tcg2Device &Tcg2 = Tcg2Device::Install(Board, Tpm);
    C.Arrange(Board, Tcg2, Tpm);
    EXPECT_EQ(Board.LoadDriver(TPM_SMOKE_MODULE, kEntry, "TpmSmoke"), C.Status);
    ASSERT_FALSE(Board.Log().empty());
    EXPECT_EQ(Board.Log().back().Text, C.ErrorLine);
    EXPECT_EQ(Board.Log().back().Level, DEBUG_ERROR);
    EXPECT_TRUE(Board.LiveAllocations().empty());
    EXPECT_TRUE(Board.PoolErrors().empty());
  }
}
