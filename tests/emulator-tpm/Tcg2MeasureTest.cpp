// SPDX-License-Identifier: BSD-2-Clause-Patent
// HashLogExtendEvent and the event log: the PCR values against OpenSSL's
// extend arithmetic, event validation, the log read by tpm2_eventlog, and
// GetEventLog.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

#include "Emulator/Platform.h"
#include "Emulator/Tcg2Device.h"
#include "Emulator/TpmEngine.h"
#include "Emulator/TpmCommands.h"
#include "TpmTestSupport.h"

using namespace emu;
using namespace emu::tpm;
using namespace tpmtest;

namespace {

// Each test sends measurements through the TCG2 protocol of a device installed on its own engine
// and platform, then checks both ends: PCRs read straight from the engine, and the event log kept
// by the device. MakeEvent builds the raw event bytes, Measure submits them with the data to hash,
// and Digest recomputes the expected value outside the emulator. The data to hash and the bytes
// inside the event are separate inputs: the first shows up in the PCRs and the log's digests, the
// second in the log's data.
constexpr uint32_t kInventoryEvent = 0x80001000;

struct Bank {
  uint16_t AlgId;
  const char *OpenSslName;
  size_t Size;
};
// Row order matters: the tests match rows by index with an event's digests and with the names
// tpm2_eventlog prints.
constexpr Bank kLibtpmsBanks[] = {
    {0x0004, "SHA1", 20}, {0x000B, "SHA256", 32}, {0x000C, "SHA384", 48}, {0x000D, "SHA512", 64}};

// An EFI_TCG2_EVENT with its data, laid out as a driver builds it.
Bytes MakeEvent(uint32_t Pcr, uint32_t Type, const Bytes &Data, uint32_t HeaderSize = 14, uint16_t Version = 1) {
  Bytes E;
  // Appends the N low bytes of V, lowest first: 0x80001000 with N = 4 becomes 00 10 00 80.
  auto Le = [&](uint64_t V, int N) {
    for (int I = 0; I < N; I++) E.push_back(static_cast<uint8_t>(V >> (8 * I)));
  };
  // Size covers the whole packed record: 4 + 4 + 2 + 4 + 4 = 18 bytes before the data, so 3 data
  // bytes give 21.
  Le(18 + Data.size(), 4);
  // HeaderSize leaves out the Size field itself, hence the default of 18 - 4 = 14.
  Le(HeaderSize, 4);
  Le(Version, 2);
  Le(Pcr, 4);
  Le(Type, 4);
  E.insert(E.end(), Data.begin(), Data.end());
  return E;
}

class Tcg2MeasureTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so the engine and the board must stay above
  // Tcg2, whose initialiser uses both.
  TpmEngine Tpm;
  Platform Board;
  Tcg2Device &Tcg2 = Tcg2Device::Install(Board, Tpm);

  // Event is taken by value to get a writable buffer for the non-const protocol argument; it lives
  // until the call returns.
  EFI_STATUS Measure(const Bytes &Data, Bytes Event, UINT64 Flags = 0) {
    EFI_TCG2_PROTOCOL *P = Tcg2.Protocol();
    return P->HashLogExtendEvent(P, Flags, reinterpret_cast<uintptr_t>(Data.data()), Data.size(),
                                 reinterpret_cast<EFI_TCG2_EVENT *>(Event.data()));
  }
  Bytes Pcr(uint16_t Alg, uint32_t Index) {
    Bytes Value;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(PcrRead(Tpm, Alg, Index, &Value), 0u);
    return Value;
  }
};

// Runs a program and returns its exit status and standard output.
std::pair<int, std::string> RunProgram(const std::string &Command) {
  std::string Output;
  FILE *Pipe = ::popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) return {-1, {}};
  std::array<char, 4096> Chunk;
  size_t N;
  while ((N = std::fread(Chunk.data(), 1, Chunk.size(), Pipe)) > 0) Output.append(Chunk.data(), N);
  int Status = ::pclose(Pipe);
  // pclose returns a wait status, not an exit code; a program ended by a signal is reported as -1.
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Output};
}

uint32_t ReadLe32(const uint8_t *P) {
  // The casts keep the shifts unsigned; a top byte of 0x80 shifted by 24 would not fit a signed
  // int.
  return P[0] | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) | (uint32_t(P[3]) << 24);
}

std::string Hex(const Bytes &B) {
  std::string S;
  char Two[3];
  for (uint8_t V : B) {
    std::snprintf(Two, sizeof(Two), "%02x", V);
    S += Two;
  }
  return S;
}

}  // namespace

// new = H(old || H(data)) in every active bank, event after event.
TEST_F(Tcg2MeasureTest, Pcr6InEveryBankFollowsTheExtendArithmetic) {
  const Bytes First = {'d', 'i', 's', 'k', 's', 0x01, 0x02};
  const Bytes Second(300, 0xA5);
  ASSERT_EQ(Measure(First, MakeEvent(6, kInventoryEvent, First)), EFI_SUCCESS);
  // The event holds one byte while 300 bytes are hashed, so hashing the event's data by mistake
  // would give a different PCR.
  ASSERT_EQ(Measure(Second, MakeEvent(6, kInventoryEvent, {'x'})), EFI_SUCCESS);

  ASSERT_EQ(Tcg2.Banks().size(), std::size(kLibtpmsBanks));
  for (const Bank &B : kLibtpmsBanks) {
    SCOPED_TRACE(B.OpenSslName);
    // A PCR starts as zeros of the bank's digest size, so the first SHA1 extend hashes 20 + 20
    // bytes.
    Bytes Expected(B.Size, 0);
    Expected = Digest(B.OpenSslName, Concat(Expected, Digest(B.OpenSslName, First)));
    Expected = Digest(B.OpenSslName, Concat(Expected, Digest(B.OpenSslName, Second)));
    EXPECT_EQ(Pcr(B.AlgId, 6), Expected);
    EXPECT_EQ(Pcr(B.AlgId, 7), Bytes(B.Size, 0)) << "a neighbouring PCR moved";
  }

  // The log carries H(data) per bank and the event's own data.
  const auto &Events = Tcg2.EventLog().Events();
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[0].PcrIndex, 6u);
  EXPECT_EQ(Events[0].EventType, kInventoryEvent);
  EXPECT_EQ(Events[0].Data, First);
  EXPECT_EQ(Events[1].Data, Bytes{'x'});
  ASSERT_EQ(Events[0].Digests.size(), std::size(kLibtpmsBanks));
  for (size_t I = 0; I < std::size(kLibtpmsBanks); I++) {
    EXPECT_EQ(Events[0].Digests[I].AlgId, kLibtpmsBanks[I].AlgId);
    EXPECT_EQ(Events[0].Digests[I].Digest, Digest(kLibtpmsBanks[I].OpenSslName, First));
  }
}

// tpm2_eventlog reads the log, shows the event with its data and digests,
// and replays it to the very PCR values the TPM holds. (tpm2-tools 5.4 names
// 0x80001000 "Unknown event type" rather than printing the number, so the
// type is checked in the log bytes.)
TEST_F(Tcg2MeasureTest, Tpm2EventlogParsesTheLog) {
  if (::access("/usr/bin/tpm2_eventlog", X_OK) != 0) {
    GTEST_SKIP() << "/usr/bin/tpm2_eventlog is not installed (Debian package tpm2-tools)";
  }
  const Bytes Inventory = {0x1B, 0x00, 0x00, 0x00, 'S', 'N', '0', '1', 0xFE, 0xED};
  ASSERT_EQ(Measure(Inventory, MakeEvent(6, kInventoryEvent, Inventory)), EFI_SUCCESS);
  ASSERT_EQ(Measure(Bytes(3, 1), MakeEvent(6, kInventoryEvent, {'2', 'n', 'd'})), EFI_SUCCESS);
  TempDir Dir;
  const std::string File = Dir.File("eventlog.bin");
  ASSERT_TRUE(Tcg2.WriteEventLog(File));

  auto [Status, Output] = RunProgram("/usr/bin/tpm2_eventlog " + File);
  ASSERT_EQ(Status, 0) << Output;
  EXPECT_NE(Output.find("Signature: Spec ID Event03"), std::string::npos) << Output;
  // Event 0 is the Spec ID header, so the first measurement is number 1.
  EXPECT_NE(Output.find("- EventNum: 1\n  PCRIndex: 6\n"), std::string::npos) << Output;
  EXPECT_NE(Output.find("Event: \"" + Hex(Inventory) + "\""), std::string::npos) << Output;
  EXPECT_NE(Output.find("Digest: \"" + Hex(Digest("SHA256", Inventory)) + "\""), std::string::npos) << Output;
  const char *Names[] = {"sha1", "sha256", "sha384", "sha512"};
  for (size_t I = 0; I < std::size(kLibtpmsBanks); I++) {
    // The expected value is read from the engine, not from the log, so a match shows that the two
    // agree.
    const std::string Replayed = std::string("  ") + Names[I] + ":\n    6  : 0x" + Hex(Pcr(kLibtpmsBanks[I].AlgId, 6));
    EXPECT_NE(Output.find(Replayed), std::string::npos) << Names[I] << "\n" << Output;
  }
  const uint8_t *First = Tcg2.EventLog().Data() + Tcg2.EventLog().Events()[0].Offset;
  EXPECT_EQ(ReadLe32(First + 4), kInventoryEvent);
}

TEST_F(Tcg2MeasureTest, MalformedEventsAreRefusedWithoutExtending) {
  const Bytes Data = {1, 2, 3};
  Bytes ShortRecord = MakeEvent(6, kInventoryEvent, {});
  // An empty event has Size 18, which fits the low byte, so changing that byte alone gives 17.
  ShortRecord[0] = 17;  // Size below the 18-byte header
  const std::pair<const char *, Bytes> Cases[] = {
      {"Size 17", ShortRecord},
      {"HeaderSize 13", MakeEvent(6, kInventoryEvent, Data, 13)},
      {"HeaderVersion 2", MakeEvent(6, kInventoryEvent, Data, 14, 2)},
      {"PCR 24", MakeEvent(24, kInventoryEvent, Data)},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.first);
    EXPECT_EQ(Measure(Data, C.second), EFI_INVALID_PARAMETER);
  }
  EFI_TCG2_PROTOCOL *P = Tcg2.Protocol();
  EXPECT_EQ(P->HashLogExtendEvent(P, 0, reinterpret_cast<uintptr_t>(Data.data()), 3, nullptr),
            EFI_INVALID_PARAMETER);
  Bytes Event = MakeEvent(6, kInventoryEvent, Data);
  // Address 0 is refused here with a length of 3.
  EXPECT_EQ(P->HashLogExtendEvent(P, 0, 0, 3, reinterpret_cast<EFI_TCG2_EVENT *>(Event.data())),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Measure(Data, Event, PE_COFF_IMAGE), EFI_UNSUPPORTED);

  // One check after all the refusals is enough, since an extend by any of them would have left PCR
  // 6 changed.
  EXPECT_EQ(Pcr(kAlgSha256, 6), Bytes(32, 0));
  EXPECT_TRUE(Tcg2.EventLog().Events().empty());
}

TEST_F(Tcg2MeasureTest, EmptyDataAndPcr23AreMeasured) {
  ASSERT_EQ(Measure({}, MakeEvent(23, 0x0D, {})), EFI_SUCCESS);
  // Empty data still extends: the PCR becomes the hash of 32 zeros and the digest of nothing.
  Bytes Expected = Digest("SHA256", Concat(Bytes(32, 0), Digest("SHA256", {})));
  EXPECT_EQ(Pcr(kAlgSha256, 23), Expected);
  ASSERT_EQ(Tcg2.EventLog().Events().size(), 1u);
  EXPECT_TRUE(Tcg2.EventLog().Events()[0].Data.empty());
}

TEST_F(Tcg2MeasureTest, ExtendOnlyLeavesTheLogAlone) {
  const Bytes Data = {9};
  ASSERT_EQ(Measure(Data, MakeEvent(6, kInventoryEvent, Data), EFI_TCG2_EXTEND_ONLY), EFI_SUCCESS);
  EXPECT_NE(Pcr(kAlgSha256, 6), Bytes(32, 0));
  EXPECT_TRUE(Tcg2.EventLog().Events().empty());
}

TEST_F(Tcg2MeasureTest, GetEventLogPointsAtTheLogAndItsLastEntry) {
  EFI_TCG2_PROTOCOL *P = Tcg2.Protocol();
  EFI_PHYSICAL_ADDRESS Location = 0, Last = 0;
  // Starts as TRUE so that the FALSE checked below must have been written by the call.
  BOOLEAN Truncated = TRUE;
  ASSERT_EQ(P->GetEventLog(P, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &Location, &Last, &Truncated), EFI_SUCCESS);
  EXPECT_EQ(Location, reinterpret_cast<uintptr_t>(Tcg2.EventLog().Data()));
  EXPECT_EQ(Last, Location) << "with nothing logged the last entry is the Spec ID header";
  EXPECT_FALSE(Truncated);

  const Bytes Data = {7, 7};
  ASSERT_EQ(Measure(Data, MakeEvent(6, kInventoryEvent, Data)), EFI_SUCCESS);
  ASSERT_EQ(Measure(Data, MakeEvent(6, kInventoryEvent, Data)), EFI_SUCCESS);
  ASSERT_EQ(P->GetEventLog(P, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &Location, &Last, &Truncated), EFI_SUCCESS);
  // Last is the start of the final entry, not the end of the log; two events are needed to tell it
  // from the first entry.
  EXPECT_EQ(Last - Location, Tcg2.EventLog().Events()[1].Offset);
  // The last entry is a TCG_PCR_EVENT2 for PCR 6 of our type.
  const auto *Entry = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(Last));
  EXPECT_EQ(Entry[0], 6);
  EXPECT_EQ(ReadLe32(Entry + 4), kInventoryEvent);

  EXPECT_EQ(P->GetEventLog(P, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &Location, &Last, &Truncated),
            EFI_INVALID_PARAMETER);
}

// A full log area still extends the PCR but drops the event, says so with
// EFI_VOLUME_FULL and marks the log truncated.
TEST(Tcg2MeasureLogArea, FullLogIsTruncatedNotOverrun) {
  TpmEngine Tpm;
  Platform Board;
  Tcg2Options Options;
  // The 188 bytes are PCR index, type and digest count (12), four algorithm ids (8), the digests
  // (20 + 32 + 48 + 64 = 164) and the data size (4). After one event 300 - 275 = 25 bytes remain,
  // too few for a second.
  Options.EventLogCapacity = 300;  // the header (77 bytes) and one event of 188 + 10
  Tcg2Device &Tcg2 = Tcg2Device::Install(Board, Tpm, Options);
  EFI_TCG2_PROTOCOL *P = Tcg2.Protocol();
  const Bytes Data(10, 0x33);
  Bytes Event = MakeEvent(6, kInventoryEvent, Data);
  auto Extend = [&] {
    return P->HashLogExtendEvent(P, 0, reinterpret_cast<uintptr_t>(Data.data()), Data.size(),
                                 reinterpret_cast<EFI_TCG2_EVENT *>(Event.data()));
  };
  ASSERT_EQ(Extend(), EFI_SUCCESS);
  const size_t Used = Tcg2.EventLog().Size();
  EXPECT_EQ(Used, 77u + 198u);
  EXPECT_EQ(Extend(), EFI_VOLUME_FULL);
  // An unchanged size shows that no part of the dropped event was written.
  EXPECT_EQ(Tcg2.EventLog().Size(), Used);
  EXPECT_TRUE(Tcg2.EventLog().Truncated());
  // Once is the PCR after the first call; hashing the data onto it again below proves that the
  // call answered with EFI_VOLUME_FULL extended too.
  Bytes Once = Digest("SHA256", Concat(Bytes(32, 0), Digest("SHA256", Data)));
  Bytes Value;
  ASSERT_EQ(PcrRead(Tpm, kAlgSha256, 6, &Value), 0u);
  EXPECT_EQ(Value, Digest("SHA256", Concat(Once, Digest("SHA256", Data))));
}
