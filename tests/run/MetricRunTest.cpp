// SPDX-License-Identifier: BSD-2-Clause-Patent
// The metric-check run on the emulated server: the current record against
// OpenSSL, the comparison and its reports, the gate, a missing TCG2
// protocol, the PCR 6 measurement and the result rule.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "HddInfoProtocol.h"

#include "Emulator/TpmCommands.h"
#include "RunTestSupport.h"

namespace run_test {
namespace {

using server::EmulatedServer;
using server::MetricDigests;
namespace idx = runindices;

// A server whose three indices are provisioned (all zero).
struct Provisioned {
  Provisioned() { Server.ProvisionRunIndices(); }
  explicit Provisioned(server::ServerConfig Config) : Server(std::move(Config)) { Server.ProvisionRunIndices(); }
  EmulatedServer Server;
};

MetricDigests CurrentRecordOf(EmulatedServer &Server) {
  Bytes Record;
  EXPECT_EQ(Server.ReadRecord(idx::kMetricCurrentRecord, &Record, Server.CmosPlatformAuth()), 0u);
  return server::DigestsOfCurrentRecord(Record);
}

class PolicyTest : public ::testing::TestWithParam<server::HashPolicy> {};

// A first boot measures every item as OpenSSL does and stores the digests;
// a reference made of them gives a boot with nothing changed.
TEST_P(PolicyTest, FirstBootRecordsDigestsAndMatchingReferenceReportsNothing) {
  server::ServerConfig Config = server::DefaultServer();
  Config.Policy = GetParam();
  Provisioned P(Config);
  EmulatedServer &S = P.Server;

  ASSERT_EQ(S.Boot(), EFI_SUCCESS);
  const MetricDigests Expected = S.ExpectedDigests();
  const MetricDigests Stored = CurrentRecordOf(S);
  for (size_t K = 0; K < 8; K++) {
    EXPECT_EQ(Stored[K], Expected[K]) << "metric " << K;
    EXPECT_NE(Expected[K], server::Digest{}) << "metric " << K << " measured nothing";
  }
  ExpectPoolClean(S);

  S.WriteReference(server::ReferenceRecord(Expected));
  ASSERT_EQ(S.Boot(), EFI_SUCCESS);
  EXPECT_TRUE(ChangedLines(S).empty());
  EXPECT_TRUE(S.Bmc().Requests().empty());
  // No third object: the slot list is never read.
  for (const emu::TpmExchange &E : S.TpmCommands(kCcNvRead)) {
    EXPECT_FALSE(E.Command.size() >= 18 && E.Command[14] == 0x01 && E.Command[17] == 0x08);
  }
  EXPECT_EQ(S.TpmCommands(kCcNvRead).size(), 2u);
  EXPECT_EQ(CurrentRecordOf(S), Expected);
  ExpectPoolClean(S);
}

INSTANTIATE_TEST_SUITE_P(BothPolicies, PolicyTest,
                         ::testing::Values(server::HashPolicy::Sm3, server::HashPolicy::Sha256),
                         [](const auto &Info) { return Info.param == server::HashPolicy::Sha256 ? "Sha256" : "Sm3"; });

// The run's log of an unchanged machine, line by line: the order of the
// steps and the level of every line.
TEST(MetricRunLog, StepsLogInOrderWithTheirLevels) {
  Provisioned P;
  EmulatedServer &S = P.Server;
  S.WriteReference(server::ReferenceRecord(S.ExpectedDigests()));
  ASSERT_EQ(S.Boot(), EFI_SUCCESS);

  const std::vector<emu::LogLine> Lines = S.CorvaneLines();
  std::vector<std::pair<std::string, UINTN>> Milestones;
  const char *const Wanted[] = {"[QEL_OEM]OemTpm2NvFunction Start\r\n",
                                "DiskCount=3, Size=55\n",
                                "SecureBootHash:\n",
                                "\nBootOrdersHash:\n",
                                "Nv4 SnHash:\n",
                                "\nNv4 GptHash:\n",
                                "\nNv4 BootOrderHash:\n",
                                "\nNv4 SecureBootHash:\n",
                                "\nNv4 DbxHash:\n",
                                "TpmNv4 Tpm2NvWrite Success\n",
                                "Setting PhRandomization\n",
                                "[QEL_OEM]OemTpm2NvFunction End\n"};
  for (const emu::LogLine &L : Lines) {
    if (std::find(std::begin(Wanted), std::end(Wanted), L.Text) != std::end(Wanted)) {
      Milestones.emplace_back(L.Text, L.Level);
    }
  }
  ASSERT_EQ(Milestones.size(), std::size(Wanted));
  for (size_t I = 0; I < Milestones.size(); I++) {
    EXPECT_EQ(Milestones[I].first, Wanted[I]);
    EXPECT_EQ(Milestones[I].second, kInfo) << Wanted[I];
  }
  EXPECT_EQ(Lines.front().Text, Wanted[0]);
  EXPECT_EQ(Lines.back().Text, Wanted[std::size(Wanted) - 1]);

  // Each digest log: every header followed at once by its 32 "%02X " lines,
  // the headers in their order with no other digest line between, and a
  // "\n" after the eighth digest.
  const server::MetricDigests Digests = S.ExpectedDigests();
  struct Log {
    const char *Headers[8];
    size_t Metrics[8];
  } Logs[] = {
      {{"SecureBootHash:\n", "\nPkHash:\n", "\nKekHash:\n", "\nDbHash:\n", "\nDbxHash:\n", "\nSnHash:\n",
        "\nGptHash:\n", "\nBootOrdersHash:\n"},
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {{"Nv4 SnHash:\n", "\nNv4 GptHash:\n", "\nNv4 BootOrderHash:\n", "\nNv4 SecureBootHash:\n", "\nNv4 PkHash:\n",
        "\nNv4 KekHash:\n", "\nNv4 DbHash:\n", "\nNv4 DbxHash:\n"},
       {5, 6, 7, 0, 1, 2, 3, 4}},
  };
  auto At = Lines.begin();
  for (const Log &L : Logs) {
    for (size_t H = 0; H < 8; H++) {
      auto Header = std::find_if(At, Lines.end(), [&](const emu::LogLine &Line) {
        return Line.Text == L.Headers[H] || Line.Text.size() == 3;
      });
      ASSERT_NE(Header, Lines.end()) << L.Headers[H];
      ASSERT_EQ(Header->Text, L.Headers[H]) << "a digest line before its header";
      ASSERT_LT(Header + 33, Lines.end());
      for (size_t I = 0; I < 32; I++) {
        char Hex[8];
        std::snprintf(Hex, sizeof(Hex), "%02X ", Digests[L.Metrics[H]][I]);
        EXPECT_EQ(Header[1 + I].Text, Hex) << L.Headers[H] << I;
        EXPECT_EQ(Header[1 + I].Level, kInfo);
      }
      At = Header + 33;
    }
    EXPECT_EQ(At->Text, "\n");
    EXPECT_EQ(At->Level, kInfo);
    ++At;
  }
}

// One item changed on its own: its one line, its one report.
struct OneChange {
  const char *Name;
  std::function<void(EmulatedServer &)> Change;
  const char *ChangedLine;
  const char *ReportText;
};

class OneChangeTest : public ::testing::TestWithParam<OneChange> {};

TEST_P(OneChangeTest, GivesItsLineAndItsReport) {
  Provisioned P;
  EmulatedServer &S = P.Server;
  S.WriteReference(server::ReferenceRecord(S.ExpectedDigests()));
  S.WriteSlotList(server::SlotListOf(S.Config()));
  GetParam().Change(S);

  ASSERT_EQ(S.Boot(), EFI_SUCCESS);
  EXPECT_EQ(ChangedLines(S), std::vector<std::string>{GetParam().ChangedLine});
  ASSERT_EQ(S.Bmc().Requests().size(), 1u);
  const emu::IpmiRequest &R = S.Bmc().Requests()[0];
  EXPECT_EQ(R.NetFunction, 0x3C);
  EXPECT_EQ(R.Lun, 0);
  EXPECT_EQ(R.Command, 0x01);
  EXPECT_EQ(R.ResponseCapacity, 1);
  EXPECT_EQ(R.Data, ExpectedRequest(GetParam().ReportText));
  // The stored record follows the machine as it now is.
  EXPECT_EQ(CurrentRecordOf(S), S.ExpectedDigests());
  ExpectPoolClean(S);
}

void FlipFirst(std::optional<Bytes> &Variable) { (*Variable).back() ^= 0x01; }

INSTANTIATE_TEST_SUITE_P(
    EachMetric, OneChangeTest,
    ::testing::Values(
        OneChange{"SecureBoot", [](EmulatedServer &S) { S.Config().SecureBoot = Bytes{0}; },
                  "SecureBootHash Changed \n", "SecureBoot Verify Fail"},
        OneChange{"PK", [](EmulatedServer &S) { FlipFirst(S.Config().Pk); }, "PkHash Changed \n", "PK Verify Fail"},
        OneChange{"KEK", [](EmulatedServer &S) { FlipFirst(S.Config().Kek); }, "KekHash Changed \n",
                  "KEK Verify Fail"},
        OneChange{"db", [](EmulatedServer &S) { FlipFirst(S.Config().Db); }, "DbHash Changed \n", "DB Verify Fail"},
        OneChange{"dbx", [](EmulatedServer &S) { FlipFirst(S.Config().Dbx); }, "DbxHash Changed \n",
                  "DBx Verify Fail"},
        OneChange{"BootOrder", [](EmulatedServer &S) { FlipFirst(S.Config().BootOrder); },
                  "BootOrdersHash Changed \n", "BootOrder Verify Fail"},
        OneChange{"PartitionAdded", [](EmulatedServer &S) { S.AddGptPartition(); }, "GptHash Changed \n",
                  "GPT Verify Fail"},
        OneChange{"DiskReplaced", [](EmulatedServer &S) { S.Config().Disks[0].Serial = "Z1Z0NEW9"; },
                  "SnHash Changed Changed \n", "S4 Z1Z0NEW9 Mismatch"}),
    [](const ::testing::TestParamInfo<OneChange> &I) { return std::string(I.param.Name); });

// A reference byte inside digest k changes metric k alone; a byte the run
// does not read changes nothing.
TEST(ReferenceBytes, OnlyDigestBytesAreCompared) {
  Provisioned P;
  EmulatedServer &S = P.Server;
  const Bytes Good = server::ReferenceRecord(S.ExpectedDigests());
  S.WriteSlotList(server::SlotListOf(S.Config()));
  // Record (index) order of the metrics, and the line each gives.
  const char *const LineOf[8] = {"SecureBootHash Changed \n", "PkHash Changed \n",  "KekHash Changed \n",
                                 "DbHash Changed \n",         "DbxHash Changed \n", "SnHash Changed Changed \n",
                                 "GptHash Changed \n",        "BootOrdersHash Changed \n"};
  for (size_t K = 0; K < 8; K++) {
    for (size_t J : {size_t(0), size_t(31)}) {
      Bytes Reference = Good;
      Reference[10 + 38 * K + J] ^= 0x80;
      S.WriteReference(Reference);
      ASSERT_EQ(S.Boot(), EFI_SUCCESS);
      EXPECT_EQ(ChangedLines(S), std::vector<std::string>{LineOf[K]}) << "offset " << 10 + 38 * K + J;
    }
  }
  for (size_t Offset : {0, 9, 42, 47, 270, 275}) {
    Bytes Reference = Good;
    Reference[Offset] ^= 0xFF;
    S.WriteReference(Reference);
    ASSERT_EQ(S.Boot(), EFI_SUCCESS);
    EXPECT_TRUE(ChangedLines(S).empty()) << "offset " << Offset;
    EXPECT_TRUE(S.Bmc().Requests().empty());
  }
}

// With no reference to read, every measured metric differs: codes 6, 0, 1,
// 2, 3, 4 and 7 in that order, and the changed inventory against an empty
// slot list gives one "Added" report per disk in slot order.
TEST(MissingReference, ReportsEveryMeasuredMetricInComparisonOrder) {
  Provisioned P;
  EmulatedServer &S = P.Server;
  S.UndefineIndex(idx::kMetricReferenceRecord);
  ASSERT_EQ(S.Boot(), EFI_SUCCESS);

  EXPECT_EQ(ChangedLines(S), std::vector<std::string>(std::begin(kChangedLines), std::end(kChangedLines)));
  EXPECT_EQ(CountLines(S, "OemTpmNv2.Count=0\n"), 1u);
  const std::vector<std::string> Expected = {
      "GPT Verify Fail", "SecureBoot Verify Fail", "PK Verify Fail",       "KEK Verify Fail",
      "DB Verify Fail",  "DBx Verify Fail",        "BootOrder Verify Fail", "S1 S3ZANB0K123456 Added",
      "S4 Z1Z0A1B2 Added", "S9 WD-WMC1T0123456 Added"};
  EXPECT_EQ(ReportTexts(S), Expected);
  // The reference digests are not logged when the read fails.
  EXPECT_EQ(CountLines(S, "SecureBootHash:\n"), 0u);
  EXPECT_EQ(CurrentRecordOf(S), S.ExpectedDigests());
  ExpectPoolClean(S);
}

// The current index cannot be read: nothing is computed or written, and
// every metric whose reference is not zero is reported.
TEST(MissingCurrentRecord, ComparesAgainstZeroDigests) {
  Provisioned P;
  EmulatedServer &S = P.Server;
  MetricDigests Reference = S.ExpectedDigests();
  Reference[server::kKek] = {};
  S.WriteReference(server::ReferenceRecord(Reference));
  S.WriteSlotList(server::SlotListOf(S.Config()));
  S.UndefineIndex(idx::kMetricCurrentRecord);
  ASSERT_EQ(S.Boot(), EFI_SUCCESS);

  EXPECT_TRUE(S.TpmCommands(kCcNvWrite).empty());
  EXPECT_EQ(CountLines(S, "Nv4 SnHash:\n"), 0u);
  EXPECT_EQ(CountLines(S, "KekHash Changed \n"), 0u);
  // The inventory differs too, but the same disks sit in the listed slots.
  EXPECT_EQ(CountLines(S, "OemTpmNv2.Count=3\n"), 1u);
  const std::vector<std::string> Expected = {"GPT Verify Fail", "SecureBoot Verify Fail", "PK Verify Fail",
                                             "DB Verify Fail",  "DBx Verify Fail",        "BootOrder Verify Fail"};
  EXPECT_EQ(ReportTexts(S), Expected);
  ExpectPoolClean(S);
}

// Token 39 other than 11, a token 39 that is not one byte (11 in its low
// byte, as a wider PCD of that number on another platform may hold), or no
// PCD protocol to read it from: nothing at all.
TEST(Gate, ClosedGateDoesNothing) {
  enum class Token { Byte10, Byte12, Wide16, Wide64, NoPcdProtocol };
  for (Token Case : {Token::Byte10, Token::Byte12, Token::Wide16, Token::Wide64, Token::NoPcdProtocol}) {
    SCOPED_TRACE(static_cast<int>(Case));
    server::ServerConfig Config = server::DefaultServer();
    Config.Gate = Case == Token::Byte10 ? 10 : Case == Token::Byte12 ? 12 : 11;
    Provisioned P(Config);
    EmulatedServer &S = P.Server;
    S.PowerOn();
    if (Case == Token::Wide16) S.Board().SetPcd16(39, 0x0B);
    if (Case == Token::Wide64) S.Board().SetPcd64(39, 0x0B);
    if (Case == Token::NoPcdProtocol) S.Board().RemovePcdProtocol();
    S.BootDravik();
    EXPECT_EQ(S.BootCorvane(), EFI_SUCCESS);
    EXPECT_TRUE(S.CorvaneLog().empty()) << S.CorvaneLog().front();
    EXPECT_TRUE(S.Tcg2().Traffic().empty());
    EXPECT_TRUE(S.Tcg2().EventLog().Events().empty());
    EXPECT_TRUE(S.Board().PortWrites().empty());
    EXPECT_TRUE(S.Bmc().Requests().empty());
    Bytes Record;
    EXPECT_EQ(S.ReadRecord(idx::kMetricCurrentRecord, &Record), 0u) << "platform authorization changed";
    ExpectPoolClean(S);
  }
}

// No TCG2 protocol: the start line, the object's own error, the run's line,
// EFI_NOT_FOUND; no inventory, no end line, the authorization unchanged.
TEST(NoTcg2, ReturnsNotFoundAfterThreeLines) {
  server::ServerConfig Config = server::DefaultServer();
  Config.Tcg2 = false;
  Provisioned P(Config);
  EmulatedServer &S = P.Server;
  EXPECT_EQ(S.Boot(), EFI_STATUS(0x800000000000000EULL));

  const std::vector<emu::LogLine> Lines = S.CorvaneLines();
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_EQ(Lines[0].Text, "[QEL_OEM]OemTpm2NvFunction Start\r\n");
  EXPECT_EQ(Lines[0].Level, kInfo);
  EXPECT_EQ(Lines[1].Text, "Locate gEfiTrEEProtocolGuid Status :Not Found\r\n");
  EXPECT_EQ(Lines[1].Level, kError);
  EXPECT_EQ(Lines[2].Text, "OemTpm2NvFunction == NULL\r\n");
  EXPECT_EQ(Lines[2].Level, kInfo);
  EXPECT_TRUE(S.Board().PortWrites().empty());
  EXPECT_TRUE(S.Bmc().Requests().empty());
  Bytes Record;
  EXPECT_EQ(S.ReadRecord(idx::kMetricCurrentRecord, &Record), 0u) << "platform authorization changed";
  ExpectPoolClean(S);
}

// The inventory goes into PCR 6 as event 0x80001000 whose data is the
// inventory itself; with no disks nothing is measured.
TEST(Pcr6, InventoryExtendedWithItsEvent) {
  Provisioned P;
  EmulatedServer &S = P.Server;
  ASSERT_EQ(S.Boot(), EFI_SUCCESS);
  const Bytes Inventory = S.ExpectedInventory();
  const auto &Events = S.Tcg2().EventLog().Events();
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0].PcrIndex, 6u);
  EXPECT_EQ(Events[0].EventType, 0x80001000u);
  EXPECT_EQ(Events[0].Data, Inventory);

  // PCR 6 of the SHA-256 bank: one extend of SHA-256(inventory) from zero.
  uint8_t Measured[32];
  unsigned Size = 0;
  ASSERT_EQ(EVP_Digest(Inventory.data(), Inventory.size(), Measured, &Size, EVP_sha256(), nullptr), 1);
  Bytes Chain(32, 0);
  Chain.insert(Chain.end(), Measured, Measured + 32);
  uint8_t Expected[32];
  ASSERT_EQ(EVP_Digest(Chain.data(), Chain.size(), Expected, &Size, EVP_sha256(), nullptr), 1);
  Bytes Pcr;
  ASSERT_EQ(emu::tpm::PcrRead(S.Tpm(), 0x000B, 6, &Pcr), 0u);
  EXPECT_EQ(Pcr, Bytes(Expected, Expected + 32));

  S.Config().Disks.clear();
  ASSERT_EQ(S.Boot(), EFI_SUCCESS);
  EXPECT_TRUE(S.Tcg2().EventLog().Events().empty());
  // Dravik publishes no table without disks: the collection finds no
  // protocol and hands over nothing.
  EXPECT_EQ(CountLines(S, "DiskCount=0, Size=27\n"), 1u);
  EXPECT_EQ(CurrentRecordOf(S), S.ExpectedDigests());
  ExpectPoolClean(S);
}

// A disk table published by hand in place of Dravik's: EntryNumber as given,
// and disk J at target J of controller 0 with serial "DISKnnn".
struct HandDiskTable {
  HandDiskTable(emu::Platform &Board, uint32_t EntryNumber) : Table(std::make_unique<DiskTable>()) {
    std::memset(Table.get(), 0, sizeof(DiskTable));
    for (unsigned J = 0; J < DISK_TABLE_ENTRIES; J++) {
      Table->Entries[J].Location = J;
      std::snprintf(Table->Entries[J].SerialNumber, sizeof Table->Entries[J].SerialNumber, "DISK%03u", J);
    }
    Table->EntryNumber = EntryNumber;
    Interface.ControllerTable = &Controllers;
    Interface.ScsiDiskTable = Table.get();
    Board.InstallProtocol(&Handle, gOemGetHddInfoProtocolGuid, &Interface);
  }
  // The packed inventory of the first Count disks (already in slot order).
  static Bytes Inventory(unsigned Count) {
    Bytes Out;
    for (unsigned J = 0; J < Count; J++) {
      char Serial[8];
      std::snprintf(Serial, sizeof Serial, "DISK%03u", J);
      Out.insert(Out.end(), {'c', 0, 's', static_cast<uint8_t>(J), 0, 0});
      Out.insert(Out.end(), Serial, Serial + 7);
    }
    return Out;
  }
  std::unique_ptr<DiskTable> Table;
  CONTROLLER_TABLE Controllers{};
  HddInfoProtocol Interface{};
  EFI_HANDLE Handle = nullptr;
};

// The count of the published table decides the PCR 6 measurement: a full
// table of 256 SAS disks (or any count above 255) gives 30 disks and their
// event; a successful collection of 0 disks measures nothing.
TEST(Pcr6, TheTableCountDecidesTheMeasurement) {
  struct {
    uint32_t EntryNumber;
    unsigned Disks;
  } const Cases[] = {{256, 30}, {0x10000, 30}, {255, 30}, {2, 2}, {0, 0}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE("EntryNumber " + std::to_string(Case.EntryNumber));
    server::ServerConfig Config = server::DefaultServer();
    Config.Dravik = false;
    Config.Dcmd = false;
    Provisioned P(Config);
    EmulatedServer &S = P.Server;
    HandDiskTable Table(S.PowerOn(), Case.EntryNumber);
    ASSERT_EQ(S.BootCorvane(), EFI_SUCCESS);
    const Bytes Inventory = HandDiskTable::Inventory(Case.Disks);
    EXPECT_EQ(CountLines(S, "DiskCount=" + std::to_string(Case.Disks) + ", Size=" + std::to_string(Inventory.size()) +
                                "\n"),
              1u);
    const auto &Events = S.Tcg2().EventLog().Events();
    if (Case.Disks == 0) {
      EXPECT_TRUE(Events.empty());
      EXPECT_EQ(CountLines(S, "SasDiskCount=0\n"), 1u) << "the collection did not run to its end";
    } else {
      ASSERT_EQ(Events.size(), 1u);
      EXPECT_EQ(Events[0].PcrIndex, 6u);
      EXPECT_EQ(Events[0].EventType, 0x80001000u);
      EXPECT_EQ(Events[0].Data, Inventory);
    }
    EXPECT_EQ(CurrentRecordOf(S)[server::kSn], S.HashOf(Inventory));
    ExpectPoolClean(S);
  }
}

// Items that cannot be measured are 32 zero bytes at their place in the
// stored record, and differ from a reference that holds their digests: no
// GPT disk, a GPT whose primary table is broken, a missing PK.
TEST(UnmeasuredItems, AreZeroInTheRecordAndReported) {
  struct Case {
    const char *Name;
    std::function<void(EmulatedServer &)> Change;
    size_t Offset;
    const char *Report;
  } const Cases[] = {
      {"no GPT disk", [](EmulatedServer &S) { S.Config().GptDisk = false; }, 192, "GPT Verify Fail"},
      {"primary GPT entry array damaged",
       [](EmulatedServer &S) {
         std::fstream Image(S.GptImagePath(), std::ios::binary | std::ios::in | std::ios::out);
         Image.seekg(1024 + 100 * 128 + 40);
         char Byte = 0;
         Image.read(&Byte, 1);
         Byte ^= 0x01;
         Image.seekp(1024 + 100 * 128 + 40);
         Image.write(&Byte, 1);
       },
       192, "GPT Verify Fail"},
      {"no PK", [](EmulatedServer &S) { S.Config().Pk.reset(); }, 32, "PK Verify Fail"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Provisioned P;
    EmulatedServer &S = P.Server;
    const MetricDigests Before = S.ExpectedDigests();
    S.WriteReference(server::ReferenceRecord(Before));
    C.Change(S);
    ASSERT_EQ(S.Boot(), EFI_SUCCESS);

    Bytes Record;
    ASSERT_EQ(S.ReadRecord(idx::kMetricCurrentRecord, &Record, S.CmosPlatformAuth()), 0u);
    ASSERT_EQ(Record.size(), 256u);
    for (size_t At = 0; At < 256; At += 32) {
      const Bytes Digest(Record.begin() + At, Record.begin() + At + 32);
      if (At == C.Offset) {
        EXPECT_EQ(Digest, Bytes(32, 0)) << "offset " << At;
      } else {
        EXPECT_EQ(Digest, Bytes(Before[At / 32].begin(), Before[At / 32].end())) << "offset " << At;
      }
    }
    EXPECT_EQ(ReportTexts(S), std::vector<std::string>{C.Report});
    ExpectPoolClean(S);
  }
}

// The result is the status of the last of collection, PCR measurement and
// current-record write that ran.
TEST(ResultRule, LastOfCollectionMeasurementAndWrite) {
  {
    // No disk-information protocol: the collection fails, the write succeeds.
    server::ServerConfig Config = server::DefaultServer();
    Config.Dravik = false;
    Provisioned P(Config);
    EXPECT_EQ(P.Server.Boot(), EFI_SUCCESS);
    EXPECT_EQ(CountLines(P.Server, "Locate gOemGetHddInfoProtocolGuid Not Found\n"), 1u);
    EXPECT_EQ(CurrentRecordOf(P.Server), P.Server.ExpectedDigests());
    ExpectPoolClean(P.Server);
  }
  {
    // A good collection and measurement, then a write the TPM refuses.
    Provisioned P;
    EmulatedServer &S = P.Server;
    S.PowerOn();
    S.Tcg2().SetResponseOverride([](const Bytes &Command) -> std::optional<Bytes> {
      if (Command.size() >= 10 && Command[8] == 0x01 && Command[9] == 0x37) {
        return Bytes{0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x01, 0x49};  // TPM_RC_NV_AUTHORIZATION
      }
      return std::nullopt;
    });
    S.BootDravik();
    EXPECT_EQ(S.BootCorvane(), EFI_SECURITY_VIOLATION);
    const std::vector<emu::LogLine> Lines = S.CorvaneLines();
    auto Info = std::find_if(Lines.begin(), Lines.end(),
                             [](const emu::LogLine &L) { return L.Text == "TpmNv4 Tpm2NvWrite Security Violation\n"; });
    ASSERT_NE(Info, Lines.end());
    EXPECT_EQ(Info->Level, kInfo);
    EXPECT_EQ(Info[1].Text, "TpmNv4 Tpm2NvWrite Status:Security Violation\r\n");
    EXPECT_EQ(Info[1].Level, kError);
    // The comparison still ran (against the zero reference).
    EXPECT_EQ(ChangedLines(S).size(), 8u);
    ExpectPoolClean(S);
  }
  {
    // The PCR measurement fails; the later write decides.
    Provisioned P;
    EmulatedServer &S = P.Server;
    S.PowerOn();
    S.Board().FailNext("Tcg2.HashLogExtendEvent", 1);
    S.BootDravik();
    EXPECT_EQ(S.BootCorvane(), EFI_SUCCESS);
    EXPECT_EQ(CountLines(S, "Tpm2PcrWrite Device Error\n"), 1u);
    ExpectPoolClean(S);
  }
}

// The call number, counted from the start of Corvane's entry, of the TCG2
// locate of the N-th Tpm2NvObject (1-based) the run makes: each object is
// an AllocatePool followed at once by a LocateProtocol.
uint64_t ObjectLocateCall(EmulatedServer &S, int N) {
  S.PowerOn();
  S.BootDravik();
  const uint64_t Base = S.Board().CallCount();
  S.BootCorvane();
  const std::vector<std::string> &Trace = S.Board().CallTrace();
  int Seen = 0;
  for (size_t I = Base; I + 1 < Trace.size(); I++) {
    if (Trace[I] == "AllocatePool" && Trace[I + 1] == "LocateProtocol" && ++Seen == N) return I + 2 - Base;
  }
  return 0;
}

// Boots with the TCG2 locate of the N-th object failed.
EFI_STATUS BootWithoutObject(EmulatedServer &S, int N) {
  const uint64_t Offset = ObjectLocateCall(S, N);
  EXPECT_NE(Offset, 0u);
  S.PowerOn();
  S.BootDravik();
  S.Board().FailCallNumber(S.Board().CallCount() + Offset, EFI_NOT_FOUND);
  return S.BootCorvane();
}

std::vector<emu::LogLine>::const_iterator FindLine(const std::vector<emu::LogLine> &Lines, const std::string &Text) {
  return std::find_if(Lines.begin(), Lines.end(), [&](const emu::LogLine &L) { return L.Text == Text; });
}

// No second object: no digests, comparison or reports; the inventory is
// freed and the authorization still changed.
TEST(MissingObjects, SecondObjectSkipsDigestsAndComparison) {
  Provisioned P;
  EmulatedServer &S = P.Server;
  S.UndefineIndex(idx::kMetricReferenceRecord);
  ASSERT_EQ(BootWithoutObject(S, 2), EFI_SUCCESS);

  const std::vector<emu::LogLine> Lines = S.CorvaneLines();
  auto Missing = FindLine(Lines, "OemTpm2Nv4Function == NULL\n");
  ASSERT_NE(Missing, Lines.end());
  EXPECT_EQ(Missing->Level, kError);
  EXPECT_EQ(Missing[1].Text, "Setting PhRandomization\n");
  EXPECT_EQ(CountLines(S, "Nv4 SnHash:\n"), 0u);
  EXPECT_TRUE(ChangedLines(S).empty());
  EXPECT_TRUE(S.Bmc().Requests().empty());
  EXPECT_TRUE(S.TpmCommands(kCcNvWrite).empty());
  EXPECT_EQ(Lines.back().Text, "[QEL_OEM]OemTpm2NvFunction End\n");
  Bytes Record;
  EXPECT_EQ(S.ReadRecord(idx::kMetricCurrentRecord, &Record, S.CmosPlatformAuth()), 0u);
  ExpectPoolClean(S);
}

// No third object: the metric reports go out, the slot comparison does not,
// and the changed inventory is still reported, as one "SN Verify Fail".
TEST(MissingObjects, ThirdObjectSkipsSlotComparison) {
  Provisioned P;
  EmulatedServer &S = P.Server;
  S.UndefineIndex(idx::kMetricReferenceRecord);
  ASSERT_EQ(BootWithoutObject(S, 3), EFI_SUCCESS);

  const std::vector<emu::LogLine> Lines = S.CorvaneLines();
  auto Missing = FindLine(Lines, "OemTpm2Nv2Object == NULL\n");
  ASSERT_NE(Missing, Lines.end());
  EXPECT_EQ(Missing->Level, kError);
  EXPECT_EQ(CountLines(S, "OemTpmNv2.Count=0\n"), 0u);
  EXPECT_EQ(ReportTexts(S), (std::vector<std::string>{"GPT Verify Fail", "SecureBoot Verify Fail", "PK Verify Fail",
                                                      "KEK Verify Fail", "DB Verify Fail", "DBx Verify Fail",
                                                      "BootOrder Verify Fail", "SN Verify Fail"}));
  ExpectPoolClean(S);
}

// A slot list that cannot be read: no slot comparison and no line of it,
// but the changed inventory is reported once, code 5 with "SN Verify Fail"
// NUL-padded to 32 bytes.
TEST(MissingObjects, UnreadableSlotListSkipsSlotComparison) {
  Provisioned P;
  EmulatedServer &S = P.Server;
  S.UndefineIndex(idx::kMetricReferenceRecord);
  S.UndefineIndex(idx::kOemTpmNv2);
  ASSERT_EQ(S.Boot(), EFI_SUCCESS);
  ASSERT_EQ(ReportTexts(S).size(), 8u);
  EXPECT_EQ(S.Bmc().Requests().back().Data, ExpectedRequest("SN Verify Fail"));
  for (const std::string &L : S.CorvaneLog()) EXPECT_EQ(L.rfind("OemTpmNv2.Count", 0), std::string::npos);
  ExpectPoolClean(S);
}

// A changed inventory with a slot list that cannot be read and a reference
// that matches everything else: the one report says the inventory changed.
TEST(MissingObjects, ChangedInventoryWithoutSlotListIsReported) {
  Provisioned P;
  EmulatedServer &S = P.Server;
  S.WriteReference(server::ReferenceRecord(S.ExpectedDigests()));
  S.UndefineIndex(idx::kOemTpmNv2);
  S.Config().Disks[0].Serial = "Z1Z0NEW9";
  ASSERT_EQ(S.Boot(), EFI_SUCCESS);
  EXPECT_EQ(ChangedLines(S), std::vector<std::string>{"SnHash Changed Changed \n"});
  ASSERT_EQ(S.Bmc().Requests().size(), 1u);
  EXPECT_EQ(S.Bmc().Requests()[0].Data, ExpectedRequest("SN Verify Fail"));
  ExpectPoolClean(S);
}

}  // namespace
}  // namespace run_test
