// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform-hierarchy authorization at the end of the run, on the libtpms
// TPM: the 16 bytes left in CMOS are the new authorization, the empty one no
// longer works, the request length follows TpmPolicyProtocol, and a request
// that yields no random bytes still gives an unpredictable value.
#include <algorithm>
#include <functional>
#include <random>

#include "Emulator/TpmCommands.h"
#include "RunTestSupport.h"

namespace run_test {
namespace {

using server::EmulatedServer;
namespace idx = runindices;

constexpr uint32_t kTpmRcBadAuthS1 = 0x9A2;

// bytesRequested of every TPM2_GetRandom of the boot.
std::vector<unsigned> RandomRequests(EmulatedServer &S) {
  std::vector<unsigned> Counts;
  for (const emu::TpmExchange &E : S.TpmCommands(kCcGetRandom)) {
    Counts.push_back(unsigned(E.Command.at(10)) << 8 | E.Command.at(11));
  }
  return Counts;
}

// The new authorization of the one HierarchyChangeAuth of the boot.
Bytes SentAuthorization(EmulatedServer &S) {
  const auto Sent = S.TpmCommands(kCcHierarchyChangeAuth);
  if (Sent.size() != 1) return {};
  const Bytes &C = Sent[0].Command;
  // Handle 0x4000000C, the 9-byte empty password session, newAuth.size 16.
  const Bytes Head = {0x80, 0x02, 0, 0, 0, 0x2D, 0, 0, 0x01, 0x29, 0x40, 0, 0, 0x0C, 0, 0, 0, 9,
                      0x40, 0,    0, 9, 0, 0,    0, 0, 0,    0,    0x10};
  if (C.size() != 45 || !std::equal(Head.begin(), Head.end(), C.begin())) return {};
  return Bytes(C.begin() + 29, C.end());
}

// The new authorization is in force: the empty password is refused, and the
// CMOS bytes authorize a platform command. They never show in the log.
void ExpectAuthorizationChanged(EmulatedServer &S, const Bytes &Cmos) {
  ASSERT_EQ(Cmos.size(), 16u) << "CMOS writes are not 16 index/data pairs 0x70..0x7F";
  EXPECT_NE(Cmos, Bytes(16, 0));
  EXPECT_EQ(SentAuthorization(S), Cmos);
  Bytes Record;
  EXPECT_EQ(S.ReadRecord(idx::kMetricCurrentRecord, &Record), kTpmRcBadAuthS1);
  EXPECT_EQ(S.ReadRecord(idx::kMetricCurrentRecord, &Record, Cmos), 0u);

  std::string Hex;
  for (uint8_t B : Cmos) {
    char Text[4];
    std::snprintf(Text, sizeof(Text), "%02X", B);
    Hex += Text;
  }
  std::string Joined;
  std::string Raw;
  for (const std::string &L : S.CorvaneLog()) {
    for (char C : L) {
      if (std::isxdigit(static_cast<unsigned char>(C))) Joined += static_cast<char>(std::toupper(C));
    }
    Raw += L;
  }
  EXPECT_EQ(Joined.find(Hex), std::string::npos) << "authorization in the log";
  EXPECT_EQ(Raw.find(std::string(Cmos.begin(), Cmos.end())), std::string::npos) << "authorization in the log";
}

struct PolicyCase {
  const char *Name;
  std::optional<std::pair<uint8_t, uint8_t>> Policy;  // bytes 6 and 16
  std::function<void(EmulatedServer &)> Arrange;      // after PowerOn
  std::vector<unsigned> Requests;                     // TPM2_GetRandom counts
  bool FromTpm = true;                                // the TPM delivers the bytes
};

class PolicyCaseTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyCaseTest, CmosBytesBecomeThePlatformAuthorization) {
  server::ServerConfig Config = server::DefaultServer();
  Config.TpmPolicy = GetParam().Policy;
  EmulatedServer S(Config);
  S.ProvisionRunIndices();
  S.PowerOn();
  if (GetParam().Arrange) GetParam().Arrange(S);
  S.BootDravik();
  ASSERT_EQ(S.BootCorvane(), EFI_SUCCESS);

  EXPECT_EQ(CountLines(S, "Setting PhRandomization\n"), 1u);
  EXPECT_EQ(RandomRequests(S), GetParam().Requests);
  const Bytes First = S.CmosPlatformAuth();
  ExpectAuthorizationChanged(S, First);
  // When the TPM delivered, the authorization is the first 16 of its bytes.
  size_t Delivered = 0;
  for (const emu::TpmExchange &E : S.TpmCommands(kCcGetRandom)) {
    if (E.Status == EFI_SUCCESS && E.Response.size() >= 12 + 16 && E.Response[9] == 0 && E.Response[8] == 0) {
      EXPECT_EQ(Bytes(E.Response.begin() + 12, E.Response.begin() + 28), First);
      Delivered++;
    }
  }
  EXPECT_EQ(Delivered, GetParam().FromTpm ? 1u : 0u);
  // The CMOS writes come before the TPM is told.
  EXPECT_EQ(S.Board().PortWrites().size(), 32u);
  ExpectPoolClean(S);

  // The next boot's authorization is a fresh one.
  S.PowerOn();
  if (GetParam().Arrange) GetParam().Arrange(S);
  S.BootDravik();
  ASSERT_EQ(S.BootCorvane(), EFI_SUCCESS);
  const Bytes Second = S.CmosPlatformAuth();
  ExpectAuthorizationChanged(S, Second);
  EXPECT_NE(Second, First);
}

// A TPM2_GetRandom the TPM answers with an error.
std::optional<Bytes> RefuseGetRandom(const Bytes &Command) {
  if (Command.size() >= 10 && Command[8] == 0x01 && Command[9] == 0x7B) {
    return Bytes{0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x01, 0x01};  // TPM_RC_FAILURE
  }
  return std::nullopt;
}

// RDRAND as a processor delivers it: different on every boot.
bool HardwareRandom(uint32_t *Value) {
  static std::random_device Device;
  *Value = Device();
  return true;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PolicyCaseTest,
    ::testing::Values(
        PolicyCase{"NoPolicyProtocol", std::nullopt, nullptr, {20}},
        PolicyCase{"Sha1Length", std::make_pair(uint8_t(1), uint8_t(1)), nullptr, {20}},
        PolicyCase{"Sha256Length", std::make_pair(uint8_t(2), uint8_t(1)), nullptr, {32}},
        // 0xFFFF is refused before the TPM is asked; 16 bytes are asked then.
        PolicyCase{"NoLengthNamed", std::make_pair(uint8_t(3), uint8_t(7)), nullptr, {16}},
        // The TPM refuses its random bytes: the processor gives them.
        PolicyCase{"TpmRandomRefused", std::nullopt,
                   [](EmulatedServer &S) {
                     S.Tcg2().SetResponseOverride(RefuseGetRandom);
                     S.Board().SetRdRandSource(HardwareRandom);
                   },
                   {20, 16},
                   false},
        // An INTC TPM: the bytes come from the processor, the TPM is not asked.
        PolicyCase{"IntcTakesRdRand", std::nullopt,
                   [](EmulatedServer &S) {
                     S.Tcg2().SetManufacturerOverride(0x494E5443);
                     S.Board().SetRdRandSource(HardwareRandom);
                   },
                   {},
                   false},
        // The transport fails the first request: the second one delivers.
        PolicyCase{"TransportFailsOnce", std::nullopt,
                   [](EmulatedServer &S) {
                     S.Tcg2().SetResponseOverride([](const Bytes &Command) -> std::optional<Bytes> {
                       static unsigned Calls = 0;
                       if (Command.size() >= 10 && Command[9] == 0x7B && Calls++ % 2 == 0) return Bytes{};
                       return std::nullopt;
                     });
                   },
                   {20, 16}}),
    [](const ::testing::TestParamInfo<PolicyCase> &I) { return std::string(I.param.Name); });

// A TPM2_GetRandom answer of Count chosen bytes: First, First + 1, ...
Bytes RandomAnswer(unsigned Count, uint8_t First) {
  Bytes R = {0x80, 0x01, 0, 0, 0, static_cast<uint8_t>(12 + Count), 0, 0, 0, 0, 0, static_cast<uint8_t>(Count)};
  for (unsigned I = 0; I < Count; I++) R.push_back(static_cast<uint8_t>(First + I));
  return R;
}

bool IsGetRandom(const Bytes &Command) { return Command.size() >= 12 && Command[8] == 0x01 && Command[9] == 0x7B; }

Bytes Sequence(uint8_t First) {
  Bytes Out;
  for (unsigned I = 0; I < 16; I++) Out.push_back(static_cast<uint8_t>(First + I));
  return Out;
}

// Every path that delivers the new authorization delivers all 16 of its
// bytes, each from its own place in the source: the TPM's answer, the
// second request's answer, RDRAND's 32-bit numbers in order, or (INTC) the
// low byte of one RDRAND number per byte.
TEST(PlatformAuthSources, AllSixteenBytesComeFromTheSource) {
  struct Case {
    const char *Name;
    std::function<void(EmulatedServer &)> Arrange;
    Bytes Expected;
  } const Cases[] = {
      {"TPM", [](EmulatedServer &S) {
         S.Tcg2().SetResponseOverride([](const Bytes &C) -> std::optional<Bytes> {
           if (IsGetRandom(C)) return RandomAnswer(C[11], 0x21);
           return std::nullopt;
         });
       },
       Sequence(0x21)},
      {"second request", [](EmulatedServer &S) {
         S.Tcg2().SetResponseOverride([](const Bytes &C) -> std::optional<Bytes> {
           if (IsGetRandom(C)) return C[11] == 16 ? RandomAnswer(16, 0x61) : Bytes{};
           return std::nullopt;
         });
       },
       Sequence(0x61)},
      {"RDRAND fallback", [](EmulatedServer &S) {
         S.Tcg2().SetResponseOverride(RefuseGetRandom);
         S.Board().SetRdRandSource([](uint32_t *Value) {
           static uint32_t Next = 0;
           // Numbers 0x03020100, 0x07060504, ...: their bytes in memory order
           // are 0x00, 0x01, 0x02, ...
           *Value = 0x03020100u + 0x04040404u * (Next++ % 4);
           return true;
         });
       },
       Sequence(0x00)},
      {"INTC", [](EmulatedServer &S) {
         S.Tcg2().SetManufacturerOverride(0x494E5443);
         S.Board().SetRdRandSource([](uint32_t *Value) {
           static uint32_t Next = 0;
           *Value = 0xA5A5A500u | (0xC0 + Next++ % 20);
           return true;
         });
       },
       Sequence(0xC0)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EmulatedServer S;
    S.ProvisionRunIndices();
    S.PowerOn();
    C.Arrange(S);
    S.BootDravik();
    ASSERT_EQ(S.BootCorvane(), EFI_SUCCESS);
    EXPECT_EQ(S.CmosPlatformAuth(), C.Expected);
    EXPECT_EQ(SentAuthorization(S), C.Expected);
  }
}

// The CMOS bytes are all written before HierarchyChangeAuth goes to the TPM,
// and they are the bytes it carries.
TEST(PlatformAuthOrder, CmosIsWrittenBeforeTheTpmIsTold) {
  EmulatedServer S;
  S.ProvisionRunIndices();
  S.PowerOn();
  std::optional<std::vector<std::pair<uint16_t, uint8_t>>> WritesWhenSent;
  Bytes Carried;
  S.Tcg2().SetResponseOverride([&](const Bytes &C) -> std::optional<Bytes> {
    if (C.size() == 45 && C[8] == 0x01 && C[9] == 0x29) {
      WritesWhenSent = S.Board().PortWrites();
      Carried.assign(C.begin() + 29, C.end());
    }
    return std::nullopt;
  });
  S.BootDravik();
  ASSERT_EQ(S.BootCorvane(), EFI_SUCCESS);
  ASSERT_TRUE(WritesWhenSent.has_value()) << "no HierarchyChangeAuth";
  ASSERT_EQ(WritesWhenSent->size(), 32u);
  for (unsigned I = 0; I < 16; I++) {
    EXPECT_EQ((*WritesWhenSent)[2 * I], std::make_pair(uint16_t(0x72), uint8_t(0x70 + I)));
    EXPECT_EQ((*WritesWhenSent)[2 * I + 1], std::make_pair(uint16_t(0x73), Carried.at(I)));
  }
  EXPECT_EQ(S.CmosPlatformAuth(), Carried);
}

// No random bytes from the TPM or the processor: nothing known becomes the
// authorization, and the platform hierarchy is switched off rather than left
// open under the empty password.
TEST(NoRandomBytes, PlatformHierarchySwitchedOff) {
  EmulatedServer S;
  S.ProvisionRunIndices();
  S.PowerOn();
  S.Tcg2().SetResponseOverride(RefuseGetRandom);
  S.Board().SetRdRandSource([](uint32_t *) { return false; });
  S.BootDravik();
  ASSERT_EQ(S.BootCorvane(), EFI_SUCCESS);

  EXPECT_EQ(RandomRequests(S), (std::vector<unsigned>{20, 16}));
  EXPECT_TRUE(S.Board().PortWrites().empty());
  EXPECT_TRUE(S.TpmCommands(kCcHierarchyChangeAuth).empty());
  const auto Control = S.TpmCommands(0x121);
  ASSERT_EQ(Control.size(), 1u);
  EXPECT_EQ(Control[0].Command, (Bytes{0x80, 0x02, 0, 0, 0, 0x20, 0, 0, 0x01, 0x21, 0x40, 0, 0, 0x0C, 0, 0, 0, 9,
                                       0x40, 0,    0, 9, 0, 0,    0, 0, 0,    0x40, 0,    0, 0x0C, 0}));
  EXPECT_EQ(CountLines(S, "PhRandomization: no random bytes, platform hierarchy disabled\n"), 1u);
  Bytes Record;
  EXPECT_NE(S.ReadRecord(idx::kMetricCurrentRecord, &Record), 0u) << "empty platform password still accepted";
  ExpectPoolClean(S);
}

// A HierarchyChangeAuth that gets no answer: the CMOS bytes are written,
// and the hierarchy is switched off rather than left open.
TEST(ChangeAuthLost, PlatformHierarchySwitchedOff) {
  EmulatedServer S;
  S.ProvisionRunIndices();
  S.PowerOn();
  S.Tcg2().SetResponseOverride([](const Bytes &Command) -> std::optional<Bytes> {
    if (Command.size() >= 10 && Command[8] == 0x01 && Command[9] == 0x29) return Bytes{};
    return std::nullopt;
  });
  S.BootDravik();
  ASSERT_EQ(S.BootCorvane(), EFI_SUCCESS);

  const Bytes Cmos = S.CmosPlatformAuth();
  EXPECT_EQ(Cmos.size(), 16u);
  EXPECT_EQ(SentAuthorization(S), Cmos);
  EXPECT_EQ(S.TpmCommands(0x121).size(), 1u);
  Bytes Record;
  EXPECT_NE(S.ReadRecord(idx::kMetricCurrentRecord, &Record), 0u) << "empty platform password still accepted";
  ExpectPoolClean(S);
}

// Switch byte 0: one line, and nothing requested, written or changed.
TEST(PhRandomizationSwitch, OffLeavesTheAuthorizationEmpty) {
  server::ServerConfig Config = server::DefaultServer();
  Config.TpmPolicy = std::make_pair(uint8_t(2), uint8_t(0));
  EmulatedServer S(Config);
  S.ProvisionRunIndices();
  ASSERT_EQ(S.Boot(), EFI_SUCCESS);

  const std::vector<std::string> Log = S.CorvaneLog();
  ASSERT_GE(Log.size(), 2u);
  EXPECT_EQ(Log[Log.size() - 2], "DisablePhRandomization has been set. Returning\n");
  EXPECT_EQ(CountLines(S, "Setting PhRandomization\n"), 0u);
  EXPECT_TRUE(S.Board().PortWrites().empty());
  EXPECT_TRUE(S.TpmCommands(kCcGetRandom).empty());
  EXPECT_TRUE(S.TpmCommands(kCcHierarchyChangeAuth).empty());
  Bytes Record;
  EXPECT_EQ(S.ReadRecord(idx::kMetricCurrentRecord, &Record), 0u);
  ExpectPoolClean(S);
}

}  // namespace
}  // namespace run_test
