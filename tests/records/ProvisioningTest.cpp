// SPDX-License-Identifier: BSD-2-Clause-Patent
// Provisioning against the real libtpms TPM: the indices defined with the
// attributes the run needs, records written and read back (also from a
// state file), single digests and slot entries edited, the golden state
// captured from a boot, and boots of the drivers that then report exactly
// what changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "Emulator/TpmEngine.h"
#include "Emulator/TpmCommands.h"
#include "Emulator/TpmMarshal.h"
#include "Corvane/NvIndexTrust.h"
#include "RunRecords.h"
#include "ServerFixture.h"

namespace {

using records::Bytes;
using records::RecordKind;

// TPMA_NV_WRITTEN, which the TPM sets itself at the first write. Attributes read back after a
// write are therefore 0x42050005 plus this bit, 0x62050005.
constexpr uint32_t kWritten = 1u << 29;
constexpr RecordKind kKinds[] = {RecordKind::Reference, RecordKind::Current, RecordKind::SlotList};

// Fills digest K with the byte Seed + K, so neighbouring metrics differ and a digest stored in the
// wrong place shows up in a comparison.
records::MetricDigests Digests(uint8_t Seed) {
  records::MetricDigests D{};
  for (size_t K = 0; K < D.size(); K++) D[K].fill(static_cast<uint8_t>(Seed + K));
  return D;
}

// Runs the call and returns the text of the RecordError it throws. A call that succeeds gives "(no
// error)", which fails the comparison with a readable message. Other exception types pass through
// and fail the test.
template <typename F>
std::string MessageOf(F &&Call) {
  try {
    Call();
  } catch (const records::RecordError &Error) {
    return Error.what();
  }
  return "(no error)";
}

// gtest builds a new fixture for each test, so every case starts with its own powered-on TPM and
// none of the run's indices defined.
class RecordsProvisioning : public ::testing::Test {
 protected:
  RecordsProvisioning() { Tpm.PowerOn(); }
  emu::TpmEngine Tpm;
};

TEST_F(RecordsProvisioning, DefinesTheIndicesAsTheRunNeedsThem) {
  std::vector<records::ProvisionStep> Steps = records::PrepareRunIndices(Tpm);
  ASSERT_EQ(Steps.size(), 6u);
  EXPECT_EQ(Steps[0].Text, "defined 0x01800107 MetricReferenceRecord, 308 bytes, attributes 0x42050001");
  EXPECT_EQ(Steps[1].Text, "wrote 0x01800107 MetricReferenceRecord all zero (a never-written index cannot be read)");
  for (RecordKind Kind : kKinds) {
    const records::RecordInfo &Info = records::Info(Kind);
    SCOPED_TRACE(Info.Name);
    records::IndexState State = records::ReadIndexState(Tpm, Kind);
    EXPECT_TRUE(State.Defined);
    EXPECT_TRUE(State.Written);
    EXPECT_EQ(State.Size, Info.Size);
    EXPECT_EQ(State.Attributes, 0x42050001u | kWritten);
    EXPECT_EQ(State.NameAlg, 0x000B);
    EXPECT_EQ(State.Problem, "");
    EXPECT_EQ(records::ReadRecord(Tpm, Kind), Bytes(Info.Size, 0));
    // The run's own way in: platform authorization with the empty password.
    Bytes Data;
    EXPECT_EQ(emu::tpm::NvRead(Tpm, emu::tpm::kRhPlatform, Info.NvIndex, Info.Size, 0, &Data), 0u);
    // Anyone may read with the index's own empty authorization; only the
    // platform may write: the index's authorization and the owner's are
    // refused (TPM_RC_AUTH_UNAVAILABLE, TPM_RC_NV_AUTHORIZATION).
    EXPECT_EQ(emu::tpm::NvRead(Tpm, Info.NvIndex, Info.NvIndex, Info.Size, 0, &Data), 0u);
    EXPECT_EQ(emu::tpm::NvWrite(Tpm, Info.NvIndex, Info.NvIndex, Bytes(Info.Size, 0x77)), 0x12Fu);
    EXPECT_EQ(emu::tpm::NvWrite(Tpm, emu::tpm::kRhOwner, Info.NvIndex, Bytes(Info.Size, 0x77)), 0x149u);
    EXPECT_EQ(records::ReadRecord(Tpm, Kind), Bytes(Info.Size, 0));
  }

  // A second definition is refused, and says so.
  records::TpmError *Seen = nullptr;
  try {
    records::DefineIndex(Tpm, RecordKind::SlotList);
  } catch (records::TpmError &Error) {
    Seen = &Error;
    EXPECT_EQ(Error.ResponseCode(), 0x14Cu);
    EXPECT_EQ(std::string(Error.what()),
              "TPM2_NV_DefineSpace of 0x01800108 (OemTpmNv2): TPM_RC_NV_DEFINED (0x14C): the index is already defined");
  }
  EXPECT_NE(Seen, nullptr);

  // Preparing again keeps the indices and their contents.
  records::WriteRecord(Tpm, RecordKind::Reference, records::EncodeReference(Digests(1)));
  Steps = records::PrepareRunIndices(Tpm);
  ASSERT_EQ(Steps.size(), 3u);
  EXPECT_EQ(Steps[2].Text, "kept 0x01800108 OemTpmNv2, defined already with attributes 0x42050001");
  EXPECT_EQ(records::ReadRecord(Tpm, RecordKind::Reference), records::EncodeReference(Digests(1)));
}

TEST_F(RecordsProvisioning, RefusesIndicesTheRunCannotUse) {
  struct Case {
    uint32_t Attributes;
    uint16_t Size;
    const char *Says;
  };
  const Case Cases[] = {
      {0x42040004, 308, "no TPMA_NV_PPREAD"},  // the NV object's own default
      {0x42050001, 300, "defined with 300 bytes, the record is 308"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Says);
    ASSERT_EQ(emu::tpm::NvDefine(Tpm, {0x01800107, C.Size, C.Attributes}), 0u);
    records::IndexState State = records::ReadIndexState(Tpm, RecordKind::Reference);
    EXPECT_NE(State.Problem.find(C.Says), std::string::npos) << State.Problem;
    std::string Message = MessageOf([&] { records::PrepareRunIndices(Tpm); });
    EXPECT_NE(Message.find("0x01800107 MetricReferenceRecord exists but the run cannot use it"), std::string::npos)
        << Message;
    records::UndefineIndex(Tpm, RecordKind::Reference);
    EXPECT_FALSE(records::ReadIndexState(Tpm, RecordKind::Reference).Defined);
  }
  // The former attributes work for the run, but also let anyone with TPM
  // access rewrite the record: refused, naming the command that converts it.
  ASSERT_EQ(emu::tpm::NvDefine(Tpm, {0x01800108, 782, 0x42050005}), 0u);
  EXPECT_EQ(records::ReadIndexState(Tpm, RecordKind::SlotList).Problem, "");
  EXPECT_EQ(MessageOf([&] { records::PrepareRunIndices(Tpm); }),
            "0x01800108 OemTpmNv2 exists with attributes 0x42050005: besides the platform, anyone with TPM access "
            "(TPMA_NV_AUTHWRITE with the index's empty authorization) can rewrite it; corvane-nv define --replace "
            "defines it anew with 0x42050001 and keeps its record");
}

// The run's trust rule, one deviation at a time from the index the run
// needs; every tool decides by it.
TEST(RecordsTrust, EachDeviationFromThePlatformsIndexIsNamed) {
  const records::RecordInfo &Reference = records::Info(RecordKind::Reference);
  const records::RecordInfo &Current = records::Info(RecordKind::Current);
  struct Case {
    const records::RecordInfo *R;
    records::NvPublicArea Public;
    const char *Says;  // "" when trusted
  } Cases[] = {
      {&Reference, {0x01800107, 0x42050001 | kWritten, 308}, ""},
      {&Reference, {0x01800107, 0x02050001, 308}, "not made by the platform (no TPMA_NV_PLATFORMCREATE)"},
      {&Reference, {0x01800108, 0x42050001, 308}, "its public area names index 0x01800108"},
      {&Reference, {0x01800107, 0x42050000, 308}, "no TPMA_NV_PPWRITE"},
      {&Reference, {0x01800107, 0x42050005, 308}, "TPMA_NV_AUTHWRITE"},
      {&Reference, {0x01800107, 0x42050003, 308}, "TPMA_NV_OWNERWRITE"},
      {&Reference, {0x01800107, 0x42050009, 308}, "TPMA_NV_POLICYWRITE"},
      {&Reference, {0x01800107, 0x42050011, 308}, "not an ordinary index (TPM_NT 1)"},
      {&Reference, {0x01800107, 0x42050001, 300}, "300 bytes, the record is 308"},
      // Only the current record is written by the run: a write lock elsewhere does not stop it.
      {&Reference, {0x01800107, 0x42050801, 308}, ""},
      {&Current, {0x01800110, 0x42050801, 256},
       "the run cannot write this index: the current record shown is not this boot's"},
  };
  for (const Case &C : Cases) {
    const std::string Problems = records::JoinedProblems(records::UntrustedBecause(*C.R, C.Public));
    SCOPED_TRACE(C.Says);
    if (*C.Says == 0) {
      EXPECT_EQ(Problems, "");
    } else {
      EXPECT_NE(Problems.find(C.Says), std::string::npos) << Problems;
    }
  }
}

// The tools and the run decide alike: for every mix of the bits the rule
// reads, with the right and a wrong handle and size, the tools trust an index
// exactly when the run's own rule does.
TEST(RecordsTrust, ToolsTrustWhatTheRunTrustsAndNothingElse) {
  constexpr uint32_t kBits[] = {1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4, 1u << 11, 1u << 29, 1u << 30};
  for (const records::RecordInfo &R : records::AllRecords()) {
    for (uint32_t Mix = 0; Mix < (1u << std::size(kBits)); ++Mix) {
      uint32_t Attributes = 0x00050000;  // PPREAD, AUTHREAD, NO_DA: read as they are
      for (size_t B = 0; B < std::size(kBits); ++B) {
        if (Mix & (1u << B)) Attributes |= kBits[B];
      }
      for (const uint32_t Index : {R.NvIndex, R.NvIndex + 1}) {
        for (const uint16_t Size : {R.Size, static_cast<uint16_t>(R.Size - 1)}) {
          const bool Tools = records::UntrustedBecause(R, {Index, Attributes, Size}).empty();
          const bool Run = NvIndexTrustFault(R.NvIndex, Index, Attributes, Size, R.Size,
                                             R.Kind == RecordKind::Current) == NvIndexTrusted;
          EXPECT_EQ(Tools, Run) << R.Name << " index " << std::hex << Index << " attributes " << Attributes
                                << std::dec << " size " << Size;
        }
      }
    }
  }
}

// The pair mark tells a reference from the slot list it was written with,
// and an interrupted capture from both.
TEST(RecordsTrust, PairMarkTellsAMixedOrInterruptedPair) {
  const Bytes SlotsA = records::EncodeSlotList({records::MakeSlotEntry(0, 1, "AAA")});
  const Bytes SlotsB = records::EncodeSlotList({records::MakeSlotEntry(0, 1, "BBB")});
  const Bytes Plain = records::EncodeReference(Digests(1));
  const Bytes Marked = records::MarkReference(Plain, SlotsA);
  // The mark lies in bytes the run does not read, and a dump shows it.
  EXPECT_EQ(records::DecodeDigests(RecordKind::Reference, Marked), Digests(1));
  const std::vector<std::string> Lines = records::RecordLines(RecordKind::Reference, Marked);
  EXPECT_NE(std::find_if(Lines.begin(), Lines.end(),
                         [](const std::string &L) { return L.rfind("  pair mark @0: the slot list it was", 0) == 0; }),
            Lines.end());
  EXPECT_EQ(records::PairOf(Plain, SlotsA), records::PairState::Unmarked);
  EXPECT_EQ(records::PairOf(Marked, SlotsA), records::PairState::Paired);
  EXPECT_EQ(records::PairOf(Marked, SlotsB), records::PairState::Mixed);
  const Bytes Interrupted = records::InterruptedReference(Marked);
  EXPECT_EQ(records::PairOf(Interrupted, SlotsA), records::PairState::Interrupted);
  EXPECT_EQ(records::PairOf(Interrupted, SlotsB), records::PairState::Interrupted);
  records::Digest AllOnes;
  AllOnes.fill(0xFF);
  EXPECT_EQ(records::DecodeDigests(RecordKind::Reference, Interrupted)[5], AllOnes);
  EXPECT_NE(records::PairProblem(records::PairState::Mixed).find("mixed pair"), std::string::npos);
  EXPECT_EQ(records::PairProblem(records::PairState::Paired), "");
}

// An index at a record's handle that the owner made (the owner authorization
// is empty by default) is refused by provisioning, naming how its owner
// removes it; the platform cannot.
TEST_F(RecordsProvisioning, RefusesAnIndexTheOwnerMade) {
  for (RecordKind Kind : kKinds) {
    const records::RecordInfo &Info = records::Info(Kind);
    SCOPED_TRACE(Info.Name);
    emu::tpm::CommandWriter Public;
    Public.U32(Info.NvIndex).U16(emu::tpm::kAlgSha256).U32(0x02050001).Tpm2b({}).U16(Info.Size);
    Bytes Define = emu::tpm::CommandWriter(emu::tpm::kStSessions, 0x0000012A)
                       .U32(emu::tpm::kRhOwner)
                       .PasswordSession({})
                       .Tpm2b({})
                       .Tpm2b(Public.Fields())
                       .Finish();
    ASSERT_EQ(emu::tpm::ResponseReader(emu::tpm::SendRaw(Tpm, Define)).Code(), 0u);
    const std::string Message = MessageOf([&] { records::PrepareRunIndices(Tpm); });
    EXPECT_NE(Message.find(records::text::Hex(Info.NvIndex, 8) + " " + Info.Name +
                           " exists but is not the platform's (attributes 0x02050001, no TPMA_NV_PLATFORMCREATE)"),
              std::string::npos)
        << Message;
    EXPECT_NE(Message.find("tpm2_nvundefine -C o " + records::text::Hex(Info.NvIndex, 8)), std::string::npos)
        << Message;
    EXPECT_FALSE(records::ReadIndexState(Tpm, Kind).Untrusted.empty());
    EXPECT_NE(Message.find("or the platform with tpm2_nvundefine -C p " + records::text::Hex(Info.NvIndex, 8)),
              std::string::npos)
        << Message;
    // The platform's command the message names removes it.
    ASSERT_EQ(emu::tpm::NvUndefine(Tpm, Info.NvIndex), 0u);
  }
  EXPECT_NO_THROW(records::PrepareRunIndices(Tpm));
}

TEST_F(RecordsProvisioning, RefusalsNameTheCommandTheIndexAndTheCause) {
  EXPECT_EQ(MessageOf([&] { records::ReadRecord(Tpm, RecordKind::Current); }),
            "TPM2_NV_Read of 0x01800110 (MetricCurrentRecord): TPM_RC_HANDLE + H2 (0x28B): the index is not defined");
  ASSERT_EQ(emu::tpm::NvDefine(Tpm, {0x01800110, 256, 0x42050001}), 0u);
  EXPECT_NE(MessageOf([&] { records::ReadRecord(Tpm, RecordKind::Current); }).find("TPM_RC_NV_UNINITIALIZED"),
            std::string::npos);
  EXPECT_EQ(MessageOf([&] { records::WriteRecord(Tpm, RecordKind::Current, Bytes(255, 0)); }),
            "MetricCurrentRecord: 255 bytes to write, the record is 256 bytes");
  // After a run the platform authorization is no longer empty.
  ASSERT_EQ(emu::tpm::HierarchyChangeAuth(Tpm, emu::tpm::kRhPlatform, Bytes(32, 0x42)), 0u);
  EXPECT_NE(MessageOf([&] { records::WriteRecord(Tpm, RecordKind::Current, Bytes(256, 0)); })
                .find("the platform authorization is not empty"),
            std::string::npos);
  Tpm.PowerOff();
  EXPECT_EQ(MessageOf([&] { records::ReadRecord(Tpm, RecordKind::Current); }),
            "the TPM is powered off; power it on before provisioning");
}

TEST_F(RecordsProvisioning, EditsOneDigestOrOneSlotEntry) {
  records::PrepareRunIndices(Tpm);
  records::MetricDigests D = Digests(0x10);
  // The second argument fills the bytes of the record that are not digests. A value other than
  // zero shows whether an edit rebuilds the record instead of changing it in place.
  records::WriteRecord(Tpm, RecordKind::Reference, records::EncodeReference(D, 0x77));

  records::Digest New;
  New.fill(0xEE);
  records::SetReferenceDigest(Tpm, records::MetricByName("kek"), New);
  // No digest means the metric's 32 bytes are set to zero. The names kek and gpt select digests 2
  // and 6, as the expected values show.
  records::SetReferenceDigest(Tpm, records::MetricByName("gpt"), std::nullopt);
  records::MetricDigests Expected = D;
  Expected[2] = New;
  Expected[6] = {};
  // Only the two digests change; the bytes around them stay.
  EXPECT_EQ(records::ReadRecord(Tpm, RecordKind::Reference), records::EncodeReference(Expected, 0x77));

  using records::MakeSlotEntry;
  records::WriteRecord(Tpm, RecordKind::SlotList,
                       records::EncodeSlotList({MakeSlotEntry(0, 1, "AAA"), MakeSlotEntry(0, 2, "BBB"),
                                                MakeSlotEntry(1, 9, "CCC")}));
  // Controller and slot together identify an entry. The list goes from AAA, BBB, CCC to AAA,
  // NEWSERIAL, CCC, then gains DDD at the end, and losing c0 s1 leaves NEWSERIAL, CCC, DDD. New
  // entries are not sorted in: c1 s3 stays behind c1 s9.
  records::SetSlotEntry(Tpm, MakeSlotEntry(0, 2, "NEWSERIAL"));  // replaces
  records::SetSlotEntry(Tpm, MakeSlotEntry(1, 3, "DDD"));        // appends
  records::ClearSlotEntry(Tpm, 0, 1);                            // removes, the rest move up
  records::SlotList List = records::DecodeSlotList(records::ReadRecord(Tpm, RecordKind::SlotList));
  ASSERT_EQ(List.Count, 3);
  EXPECT_EQ(List.Entries[0].Serial(), "NEWSERIAL");
  EXPECT_EQ(List.Entries[1].Serial(), "CCC");
  EXPECT_EQ(List.Entries[2].Serial(), "DDD");
  EXPECT_EQ(List.Entries[2].Slot(), 3);
  EXPECT_EQ(List.Entries[3].Serial(), "");  // the freed entry is zero again
  // Removing an entry that is not there is an error, not a silent success, and it names the
  // controller and slot.
  EXPECT_EQ(MessageOf([&] { records::ClearSlotEntry(Tpm, 0, 1); }), "OemTpmNv2: no entry for c0 s1");
}

TEST_F(RecordsProvisioning, GoldenStateCopiesTheCurrentRecordAndTheInventory) {
  records::PrepareRunIndices(Tpm);
  Bytes Inventory = {'c', 0, 's', 1, 0, 0, 'A', 'A', 'A', 'c', 1, 's', 4, 0, 0, 'B'};
  // Nothing measured yet: refused, and nothing written.
  EXPECT_NE(MessageOf([&] { records::CaptureGoldenState(Tpm, Inventory); }).find("no run has measured"),
            std::string::npos);
  records::MetricDigests D = Digests(0x30);
  D[6] = {};  // a metric the run could not measure stays zero in both
  records::WriteRecord(Tpm, RecordKind::Current, records::EncodeCurrent(D));
  // A malformed inventory is refused before anything is written.
  EXPECT_THROW(records::CaptureGoldenState(Tpm, Bytes{'x'}), records::RecordError);
  EXPECT_EQ(records::ReadRecord(Tpm, RecordKind::Reference), Bytes(308, 0));

  records::GoldenState Golden = records::CaptureGoldenState(Tpm, Inventory);
  EXPECT_EQ(Golden.Digests, D);
  EXPECT_EQ(records::DecodeDigests(RecordKind::Reference, records::ReadRecord(Tpm, RecordKind::Reference)), D);
  EXPECT_EQ(records::ReadRecord(Tpm, RecordKind::SlotList), server::SlotListRecord(2, {{0, 1, "AAA"}, {1, 4, "B"}}));
  EXPECT_EQ(records::PairOf(records::ReadRecord(Tpm, RecordKind::Reference),
                            records::ReadRecord(Tpm, RecordKind::SlotList)),
            records::PairState::Paired);
  // A slot entry edited for an experiment stays one pair with the reference.
  records::SetSlotEntry(Tpm, records::MakeSlotEntry(1, 4, "C"));
  EXPECT_EQ(records::PairOf(records::ReadRecord(Tpm, RecordKind::Reference),
                            records::ReadRecord(Tpm, RecordKind::SlotList)),
            records::PairState::Paired);
}

TEST(RecordsStateFile, ReadsRecordsBackFromAStateFile) {
  // The process id keeps test processes running at the same time out of each other's directory.
  std::string Directory = (std::filesystem::temp_directory_path() / ("records-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(Directory);
  std::string File = Directory + "/tpm.state";
  {
    // The inner block destroys this engine before the file is read, so the reads below depend only
    // on what reached the file.
    emu::TpmEngine Tpm(File);
    Tpm.PowerOn();
    records::PrepareRunIndices(Tpm);
    records::WriteRecord(Tpm, RecordKind::Reference, records::EncodeReference(Digests(0x50), 0x01));
    records::WriteRecord(Tpm, RecordKind::SlotList, records::EncodeSlotList({records::MakeSlotEntry(0, 7, "XYZ")}));
  }
  EXPECT_EQ(records::ReadRecordFromStateFile(File, RecordKind::Reference), records::EncodeReference(Digests(0x50), 0x01));
  EXPECT_EQ(records::DecodeSlotList(records::ReadRecordFromStateFile(File, RecordKind::SlotList)).Entries[0].Serial(),
            "XYZ");
  // This record was only prepared, so it reads as 256 zeros and not as an uninitialized index.
  EXPECT_EQ(records::ReadRecordFromStateFile(File, RecordKind::Current), Bytes(256, 0));
  EXPECT_EQ(MessageOf([&] { records::ReadRecordFromStateFile(Directory + "/none.state", RecordKind::Current); }),
            Directory + "/none.state: no such TPM state file");
  { std::ofstream(Directory + "/bad.state") << "not a state file"; }
  // Only the file name at the front is checked; the reason behind it is left open.
  EXPECT_NE(MessageOf([&] { records::ReadRecordFromStateFile(Directory + "/bad.state", RecordKind::Current); })
                .find(Directory + "/bad.state: "),
            std::string::npos);
  std::filesystem::remove_all(Directory);
}

// The whole factory story on the emulated server with both drivers: prepare,
// boot once to measure, capture, then a clean boot reports nothing and each
// change is reported exactly.
TEST(RecordsGoldenBoot, CapturedGoldenStateMakesACleanBootAndExactReports) {
  server::EmulatedServer Server;
  records::PrepareRunIndices(Server.Tpm());
  // This boot is only there to measure. The reference is still zero, so its reports say nothing
  // useful and are not checked.
  ASSERT_EQ(Server.Boot(), EFI_SUCCESS);

  // The inventory the run extended into PCR 6, from its event.
  Bytes Inventory;
  for (const auto &Event : Server.Tcg2().EventLog().Events()) {
    // If several events match, the last one wins. The assertion below stops the test if none did,
    // before an empty inventory is captured.
    if (Event.PcrIndex == 6 && Event.EventType == 0x80001000) Inventory = Event.Data;
  }
  ASSERT_FALSE(Inventory.empty());
  Server.PowerOn();  // a platform reset: the platform authorization is empty again
  records::GoldenState Golden = records::CaptureGoldenState(Server.Tpm(), Inventory);
  server::MetricDigests Expected = Server.ExpectedDigests();
  // The two digest types belong to different namespaces, so they are compared element by element.
  // The expected side is computed by the server fixture, not read from the TPM.
  EXPECT_TRUE(std::equal(Golden.Digests.begin(), Golden.Digests.end(), Expected.begin()));
  // The slot list holds the disks in the inventory's slot order.
  EXPECT_EQ(records::ReadRecord(Server.Tpm(), RecordKind::SlotList),
            server::SlotListRecord(3, {{0, 1, "S3ZANB0K123456"}, {0, 4, "Z1Z0A1B2"}, {1, 9, "WD-WMC1T0123456"}}));

  ASSERT_EQ(Server.Boot(), EFI_SUCCESS);
  EXPECT_TRUE(Server.Bmc().Requests().empty());

  // One flipped bit in the last byte of Db is enough to change its digest, and no other metric may
  // be reported for it.
  Server.Config().Db->back() ^= 1;
  Server.Config().Disks[2].Serial = "NEW-DISK-0001";  // slot 9
  ASSERT_EQ(Server.Boot(), EFI_SUCCESS);
  std::vector<std::string> Reports;
  for (const emu::IpmiRequest &Request : Server.Bmc().Requests()) {
    // Decoding the whole message, not just its data, also checks the NetFn, LUN and command the
    // driver used.
    records::BmcRequest R = records::DecodeBmcMessage(Request.NetFunction, Request.Lun, Request.Command, Request.Data);
    EXPECT_TRUE(R.Anomalies.empty());
    EXPECT_EQ(R.TpmVendor, "NTZ");
    EXPECT_EQ(R.TpmVersion, "7.85");
    Reports.push_back(std::to_string(R.ReportCode) + " " + R.CredibleDesc);
  }
  // Comparing the full list rules out extra reports and fixes the order, DB before the disk slot.
  // The slot text carries the new serial and the slot number but not the controller, which is 1
  // for this disk.
  EXPECT_EQ(Reports, (std::vector<std::string>{"3 DB Verify Fail", "5 S9 NEW-DISK-0001 Mismatch"}));
}

}  // namespace
