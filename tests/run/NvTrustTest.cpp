// SPDX-License-Identifier: BSD-2-Clause-Patent
// The run trusts only the platform's own indices, on the libtpms TPM: an
// index at one of the three handles that the owner made, that its own
// authorization can write, that has another size, or (the current record)
// that is locked against writes, is named in one error line and not used,
// and the boot reports instead of staying silent.
#include <algorithm>
#include <cstdio>

#include "Emulator/TpmCommands.h"
#include "RunTestSupport.h"

namespace run_test {
namespace {

using server::EmulatedServer;
namespace idx = runindices;
namespace tpm = emu::tpm;

constexpr uint32_t kCcNvReadPublic = 0x169;
constexpr uint32_t kCcNvDefineSpace = 0x12A;
constexpr uint32_t kCcNvWriteLock = 0x138;
constexpr uint32_t kWriteDefine = 1u << 13;  // a write lock that outlives a TPM reset
constexpr EFI_STATUS kSecurityViolation = EFI_SECURITY_VIOLATION;

// TPM2_NV_DefineSpace under TPM_RH_OWNER with the owner's empty
// authorization: what any member of the TPM's group can do.
uint32_t OwnerDefine(emu::TpmEngine &Tpm, uint32_t Index, uint16_t Size, uint32_t Attributes) {
  tpm::CommandWriter Public;
  Public.U32(Index).U16(tpm::kAlgSha256).U32(Attributes).Tpm2b({}).U16(Size);
  return tpm::ResponseCode(tpm::SendRaw(Tpm, tpm::CommandWriter(tpm::kStSessions, kCcNvDefineSpace)
                                                 .U32(tpm::kRhOwner)
                                                 .PasswordSession()
                                                 .Tpm2b({})
                                                 .Tpm2b(Public.Fields())
                                                 .Finish()));
}

// TPM2_NV_WriteLock under the platform's (still empty) authorization.
uint32_t PlatformWriteLock(emu::TpmEngine &Tpm, uint32_t Index) {
  return tpm::ResponseCode(tpm::SendRaw(Tpm, tpm::CommandWriter(tpm::kStSessions, kCcNvWriteLock)
                                                 .U32(tpm::kRhPlatform)
                                                 .U32(Index)
                                                 .PasswordSession()
                                                 .Finish()));
}

enum class Deviation { OwnerCreated, AuthWrite, WrongSize, WriteLocked };

struct TrustCase {
  const char *Name;
  idx::RunNvIndex Index;
  Deviation Kind;
  const char *Fault;  // the end of the "not trusted" line
};

// Replaces the index at Index's handle by one with the deviation, holding
// Record (written while the platform authorization is still empty, or with
// the index's own for the AUTHWRITE case: either way what an attacker
// would put there).
void Redefine(EmulatedServer &S, const TrustCase &C, const Bytes &Record) {
  S.UndefineIndex(C.Index);
  uint16_t Size = C.Index.Size;
  switch (C.Kind) {
    case Deviation::OwnerCreated:
      ASSERT_EQ(OwnerDefine(S.Tpm(), C.Index.Index, Size, 0x02050001), 0u);
      break;
    case Deviation::AuthWrite:
      ASSERT_EQ(tpm::NvDefine(S.Tpm(), {C.Index.Index, Size, idx::kOpenRunNvAttributes}), 0u);
      break;
    case Deviation::WrongSize:
      Size = 64;
      ASSERT_EQ(tpm::NvDefine(S.Tpm(), {C.Index.Index, Size, idx::kRunNvAttributes}), 0u);
      break;
    case Deviation::WriteLocked:
      ASSERT_EQ(tpm::NvDefine(S.Tpm(), {C.Index.Index, Size, idx::kRunNvAttributes | kWriteDefine}), 0u);
      break;
  }
  Bytes Data = Record;
  Data.resize(Size, 0);
  const uint32_t Writer = C.Kind == Deviation::AuthWrite ? C.Index.Index : tpm::kRhPlatform;
  ASSERT_EQ(tpm::NvWrite(S.Tpm(), Writer, C.Index.Index, Data), 0u);
  if (C.Kind == Deviation::WriteLocked) ASSERT_EQ(PlatformWriteLock(S.Tpm(), C.Index.Index), 0u);
}

// What would silence the check if the run took it: the reference and the
// slot list of this very machine, a current record of zeros.
Bytes SilencingRecord(EmulatedServer &S, const idx::RunNvIndex &Index) {
  if (Index.Index == idx::kMetricReferenceRecord.Index) return server::ReferenceRecord(S.ExpectedDigests());
  if (Index.Index == idx::kOemTpmNv2.Index) return server::SlotListOf(S.Config());
  return Bytes(Index.Size, 0);
}

std::string NotTrustedLine(const TrustCase &C) {
  char Line[128];
  std::snprintf(Line, sizeof Line, "NV 0x%08x not trusted: %s\n", C.Index.Index, C.Fault);
  return Line;
}

// Whether the boot sent an NV command (read or write) for Index.
size_t NvCommandsFor(EmulatedServer &S, uint32_t Code, uint32_t Index) {
  size_t N = 0;
  for (const emu::TpmExchange &E : S.TpmCommands(Code)) {
    N += E.Command.size() >= 18 && (uint32_t(E.Command[14]) << 24 | uint32_t(E.Command[15]) << 16 |
                                    uint32_t(E.Command[16]) << 8 | E.Command[17]) == Index;
  }
  return N;
}

const std::vector<std::string> kEveryMetric = {"GPT Verify Fail",      "SecureBoot Verify Fail", "PK Verify Fail",
                                               "KEK Verify Fail",      "DB Verify Fail",         "DBx Verify Fail",
                                               "BootOrder Verify Fail"};

class NotTrusted : public ::testing::TestWithParam<TrustCase> {};

// The machine is as provisioned, and the index holds what would silence
// the check (the reference and slot list of this very machine, the current
// record zero). For the slot list a disk is swapped so that the comparison
// is wanted; for the current record db changes. The run names the index
// once, does not read or write it, and the boot reports.
TEST_P(NotTrusted, IsNamedNotUsedAndTheBootReports) {
  const TrustCase &C = GetParam();
  EmulatedServer S;
  S.ProvisionRunIndices();
  S.WriteReference(server::ReferenceRecord(S.ExpectedDigests()));
  S.WriteSlotList(server::SlotListOf(S.Config()));
  Redefine(S, C, SilencingRecord(S, C.Index));
  const bool SlotList = C.Index.Index == idx::kOemTpmNv2.Index;
  const bool Current = C.Index.Index == idx::kMetricCurrentRecord.Index;
  if (SlotList) S.Config().Disks[0].Serial = "Z1Z0NEW9";
  if (Current) S.Config().Db->back() ^= 0x01;

  const EFI_STATUS Status = S.Boot();
  const std::vector<emu::LogLine> Lines = S.CorvaneLines();
  const std::string Wanted = NotTrustedLine(C);
  size_t Named = 0;
  for (const emu::LogLine &L : Lines) {
    if (L.Text.rfind("NV 0x", 0) == 0) {
      EXPECT_EQ(L.Text, Wanted);
      EXPECT_EQ(L.Level, kError);
      ++Named;
    }
  }
  EXPECT_EQ(Named, 1u) << Wanted;
  EXPECT_EQ(NvCommandsFor(S, kCcNvRead, C.Index.Index), 0u) << "an index not trusted is not read";
  // The inventory differs (a zero reference, or the swapped disk) unless the
  // current record is the one not trusted: then the slot list is not needed.
  EXPECT_EQ(S.TpmCommands(kCcNvReadPublic).size(), Current ? 2u : 3u);

  if (SlotList) {
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(CountLines(S, "OemTpmNv2.Count=3\n"), 0u);
    ASSERT_EQ(S.Bmc().Requests().size(), 1u);
    EXPECT_EQ(S.Bmc().Requests()[0].Data, ExpectedRequest("SN Verify Fail"));
  } else if (Current) {
    // The digests are made and compared, only not kept: db is reported.
    EXPECT_EQ(ReportTexts(S), std::vector<std::string>{"DB Verify Fail"});
  } else {
    // A zero reference: every metric is reported. The same disks sit in
    // the listed slots.
    EXPECT_EQ(ReportTexts(S), kEveryMetric);
    EXPECT_EQ(CountLines(S, "OemTpmNv2.Count=3\n"), 1u);
  }
  if (Current) {
    EXPECT_TRUE(S.TpmCommands(kCcNvWrite).empty()) << "an index not trusted is not written";
    EXPECT_EQ(CountLines(S, "Nv4 SnHash:\n"), 1u);
    EXPECT_EQ(CountLines(S, "TpmNv4 Tpm2NvWrite Success\n"), 0u);
    EXPECT_EQ(Status, kSecurityViolation) << "the run's result says the record was not kept";
  } else {
    EXPECT_EQ(NvCommandsFor(S, kCcNvWrite, idx::kMetricCurrentRecord.Index), 1u);
    EXPECT_EQ(Status, EFI_SUCCESS);
  }
  EXPECT_EQ(Lines.back().Text, "[QEL_OEM]OemTpm2NvFunction End\n");
  ExpectPoolClean(S);
}

constexpr TrustCase kCases[] = {
    {"ReferenceOwnerCreated", idx::kMetricReferenceRecord, Deviation::OwnerCreated, "not created by the platform"},
    {"ReferenceAuthWrite", idx::kMetricReferenceRecord, Deviation::AuthWrite, "writable with its own authorization"},
    {"ReferenceWrongSize", idx::kMetricReferenceRecord, Deviation::WrongSize, "not the record's size"},
    {"SlotListOwnerCreated", idx::kOemTpmNv2, Deviation::OwnerCreated, "not created by the platform"},
    {"SlotListAuthWrite", idx::kOemTpmNv2, Deviation::AuthWrite, "writable with its own authorization"},
    {"SlotListWrongSize", idx::kOemTpmNv2, Deviation::WrongSize, "not the record's size"},
    {"CurrentOwnerCreated", idx::kMetricCurrentRecord, Deviation::OwnerCreated, "not created by the platform"},
    {"CurrentAuthWrite", idx::kMetricCurrentRecord, Deviation::AuthWrite, "writable with its own authorization"},
    {"CurrentWrongSize", idx::kMetricCurrentRecord, Deviation::WrongSize, "not the record's size"},
    {"CurrentWriteLocked", idx::kMetricCurrentRecord, Deviation::WriteLocked, "locked against writes"},
};

INSTANTIATE_TEST_SUITE_P(EachHandle, NotTrusted, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TrustCase> &I) { return std::string(I.param.Name); });

// A machine whose three indices still have the former attributes
// 0x42050005 reports every item at every boot: all seven metrics and the
// changed inventory, whose slots are not compared.
TEST(NotTrustedFormerAttributes, EveryItemIsReportedAtEveryBoot) {
  EmulatedServer S;
  S.ProvisionRunIndices();
  for (const idx::RunNvIndex &Index : idx::kRunNvIndices) {
    Redefine(S, {"", Index, Deviation::AuthWrite, ""}, SilencingRecord(S, Index));
  }
  std::vector<std::string> Expected = kEveryMetric;
  Expected.push_back("SN Verify Fail");
  for (int Boot = 0; Boot < 2; Boot++) {
    SCOPED_TRACE(Boot);
    EXPECT_EQ(S.Boot(), kSecurityViolation);
    EXPECT_EQ(ReportTexts(S), Expected);
    EXPECT_EQ(CountLines(S, "OemTpmNv2.Count=3\n"), 0u);
    EXPECT_TRUE(S.TpmCommands(kCcNvWrite).empty());
    size_t Named = 0;
    for (const std::string &L : S.CorvaneLog())
      Named += L.find(" not trusted: writable with its own authorization\n") != std::string::npos;
    EXPECT_EQ(Named, 3u);
  }
  ExpectPoolClean(S);
}

// A write lock on the reference or the slot list does not stop the run
// from reading them: only the record the run writes must be unlocked.
TEST(Trusted, WriteLockedRecordsTheRunOnlyReadsAreUsed) {
  EmulatedServer S;
  S.ProvisionRunIndices();
  for (const idx::RunNvIndex &Index : {idx::kMetricReferenceRecord, idx::kOemTpmNv2}) {
    Redefine(S, {"", Index, Deviation::WriteLocked, ""}, SilencingRecord(S, Index));
  }
  S.Config().Disks[0].Serial = "Z1Z0NEW9";
  ASSERT_EQ(S.Boot(), EFI_SUCCESS);
  for (const std::string &L : S.CorvaneLog()) EXPECT_EQ(L.rfind("NV 0x", 0), std::string::npos) << L;
  EXPECT_EQ(ReportTexts(S), std::vector<std::string>{"S4 Z1Z0NEW9 Mismatch"});
  ExpectPoolClean(S);
}

}  // namespace
}  // namespace run_test
