// SPDX-License-Identifier: BSD-2-Clause-Patent
// The three NV records encoded and decoded against layouts built byte by
// byte, the packed disk inventory read back into slot entries, and the
// dumps named by the run's metric table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

#include "RunRecords.h"
#include "ServerFixture.h"

namespace {

using records::Bytes;
using records::RecordKind;

// Byte J of digest K is K * 32 + J + 1, cut to eight bits. Over eight digests that runs from 1 up
// to 256, which wraps to 0, so no value occurs twice. A digest or a single byte put in the wrong
// place therefore cannot compare equal by chance.
records::MetricDigests DistinctDigests() {
  records::MetricDigests D{};
  for (size_t K = 0; K < D.size(); K++) {
    for (size_t J = 0; J < 32; J++) D[K][J] = static_cast<uint8_t>(K * 32 + J + 1);
  }
  return D;
}

// The expected layouts are built by the server fixture, which has its own digest type. The copy
// does not check lengths, so Out must hold at least as many digests as D.
server::MetricDigests AsServerDigests(const records::MetricDigests &D) {
  server::MetricDigests Out;
  std::copy(D.begin(), D.end(), Out.begin());
  return Out;
}

// Matches Part anywhere inside a line, so the tests pin down the words they care about and leave
// the rest of the line free to change.
bool HasLine(const std::vector<std::string> &Lines, const std::string &Part) {
  return std::any_of(Lines.begin(), Lines.end(), [&](const std::string &L) { return L.find(Part) != std::string::npos; });
}

TEST(RecordsLayout, DigestRecordsMatchTheByteByByteLayouts) {
  records::MetricDigests D = DistinctDigests();
  // With two fillers the encoder must put the filler into each byte outside the digests, and the
  // decoder must give the same digests whatever those bytes hold.
  for (uint8_t Filler : {0x00, 0xA5}) {
    Bytes Reference = records::EncodeReference(D, Filler);
    EXPECT_EQ(Reference, server::ReferenceRecord(AsServerDigests(D), Filler));
    EXPECT_EQ(records::DecodeDigests(RecordKind::Reference, Reference), D);
  }
  Bytes Current = records::EncodeCurrent(D);
  EXPECT_EQ(Current, server::CurrentRecord(AsServerDigests(D)));
  EXPECT_EQ(records::DecodeDigests(RecordKind::Current, Current), D);

  // A byte the run does not read changes no digest; a digest byte changes exactly its metric.
  Bytes Edited = records::EncodeReference(D);
  Edited[0] = 0xFF;
  // Digest 0 takes bytes 10 to 41, so byte 42 is the first of the six bytes between it and digest
  // 1, which starts at 48.
  Edited[42] = 0xFF;
  EXPECT_EQ(records::DecodeDigests(RecordKind::Reference, Edited), D);
  // 10 + 38 * 3 + 31 = 155 is the last byte of digest 3, which spans 124 to 155. An offset or
  // length wrong by one would miss it or blame a neighbour.
  Edited[10 + 38 * 3 + 31] ^= 1;
  std::vector<records::MetricComparison> Diff =
      records::CompareDigests(records::DecodeDigests(RecordKind::Reference, Edited), D);
  for (const records::MetricComparison &C : Diff) EXPECT_EQ(C.Changed, C.Name == "DbHash") << C.Name;
}

TEST(RecordsLayout, MetricTableAndRecordInfo) {
  const char *Names[] = {"SecureBootHash", "PkHash", "KekHash", "DbHash", "DbxHash", "SnHash", "GptHash",
                         "BootOrdersHash"};
  const std::vector<records::MetricInfo> &M = records::Metrics();
  // This must stop the test on failure, because the loop below indexes the table up to 7.
  ASSERT_EQ(M.size(), 8u);
  for (uint8_t K = 0; K < 8; K++) {
    EXPECT_EQ(M[K].Name, Names[K]);
    EXPECT_EQ(M[K].CurrentOffset, 32u * K);
    // Each step of 38 is a digest of 32 bytes and six bytes beside it. The last digest starts at
    // 10 + 38 * 7 = 276 and ends at 308, exactly the record's size.
    EXPECT_EQ(M[K].ReferenceOffset, 10u + 38u * K);
    // SnHash, metric 5, has no report code of its own and holds -1; the others use their index. In
    // the golden boot test, code 5 arrives with the text for a mismatched disk slot.
    EXPECT_EQ(M[K].ReportCode, K == 5 ? -1 : K);
  }
  EXPECT_EQ(M[3].ReportText, "DB Verify Fail");
  struct Name {
    const char *Text;
    uint8_t Index;
  };
  // Full names and short ones both work, and upper case is accepted. The match is on the whole
  // word: "db" must give 3 although "dbx" starts with it, and "dbxx" below is refused.
  for (const Name &N : {Name{"DbHash", 3}, Name{"db", 3}, Name{"DBX", 4}, Name{"sn", 5}, Name{"bootorder", 7},
                        Name{"BootOrdersHash", 7}, Name{"secureboot", 0}}) {
    EXPECT_EQ(records::MetricByName(N.Text), N.Index) << N.Text;
  }
  EXPECT_THROW(records::MetricByName("dbxx"), records::RecordError);

  struct Rec {
    RecordKind Kind;
    const char *Name;
    uint32_t Index;
    uint16_t Size;
  };
  // The slot list's 782 bytes are 30 entries of 26, a key of 6 and a serial of 20, which makes
  // 780, and two more bytes.
  for (const Rec &R : {Rec{RecordKind::Reference, "MetricReferenceRecord", 0x01800107, 308},
                       Rec{RecordKind::Current, "MetricCurrentRecord", 0x01800110, 256},
                       Rec{RecordKind::SlotList, "OemTpmNv2", 0x01800108, 782}}) {
    const records::RecordInfo &I = records::Info(R.Kind);
    EXPECT_EQ(I.Name, R.Name);
    EXPECT_EQ(I.NvIndex, R.Index);
    EXPECT_EQ(I.Size, R.Size);
    EXPECT_EQ(I.Attributes, 0x42050001u);
    EXPECT_EQ(records::RecordByName(I.Key), R.Kind);
    EXPECT_EQ(records::RecordByName(R.Name), R.Kind);
  }
  EXPECT_THROW(records::RecordByName("golden"), records::RecordError);
  // The three sizes differ, so a size alone tells which record a dump holds. An unknown size gives
  // no value instead of throwing, unlike an unknown name.
  EXPECT_EQ(records::RecordOfSize(782), RecordKind::SlotList);
  EXPECT_EQ(records::RecordOfSize(256), RecordKind::Current);
  EXPECT_FALSE(records::RecordOfSize(107).has_value());
}

TEST(RecordsLayout, DumpFilesAreHexTextOrRawBytes) {
  std::string Directory = ::testing::TempDir();
  Bytes Current = records::EncodeCurrent(DistinctDigests());
  struct Case {
    const char *Name;
    std::string Content;
    Bytes Expected;
  };
  // The pasted case mixes a 0x prefix, both letter cases, a colon, a comma and a Windows line end;
  // only the three bytes may remain.
  const Case Cases[] = {
      {"raw.bin", std::string(Current.begin(), Current.end()), Current},
      {"dump.hex", records::HexSpaced(Current) + "\n", Current},
      {"pasted.hex", "0x0a1B:2c,\r\n", Bytes{0x0A, 0x1B, 0x2C}},
  };
  for (const Case &C : Cases) {
    std::string Path = Directory + "/records-" + C.Name;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before it is read back. Binary mode keeps line ends in the raw bytes from being translated.
    std::ofstream(Path, std::ios::binary) << C.Content;
    EXPECT_EQ(records::ReadDumpFile(Path), C.Expected) << C.Name;
  }
  std::string Odd = Directory + "/records-odd.hex";
  // Three hex digits make one whole byte and half of another, which must be refused rather than
  // padded or dropped.
  std::ofstream(Odd) << "0a 1";
  try {
    records::ReadDumpFile(Odd);
    ADD_FAILURE() << "accepted";
  } catch (const records::RecordError &Error) {
    // rfind with position 0 tests only the start of the message: the path comes first, then the
    // kind of content that failed.
    EXPECT_EQ(std::string(Error.what()).rfind(Odd + ": hex text: ", 0), 0u) << Error.what();
  }
  EXPECT_THROW(records::ReadDumpFile(Directory + "/records-missing.bin"), records::RecordError);
}

TEST(RecordsLayout, SlotListMatchesTheByteByByteLayout) {
  std::vector<records::SlotEntry> Entries = {records::MakeSlotEntry(0, 1, "AAA"),
                                             records::MakeSlotEntry(1, 12, "ABCDEFGHIJKLMNOPQRST")};
  Bytes Record = records::EncodeSlotList(Entries);
  EXPECT_EQ(Record, server::SlotListRecord(2, {{0, 1, "AAA"}, {1, 12, "ABCDEFGHIJKLMNOPQRST"}}));
  records::SlotList List = records::DecodeSlotList(Record);
  EXPECT_EQ(List.Count, 2);
  // Decoding returns all 30 places, not just the two that Count covers, so callers must limit
  // themselves by Count.
  ASSERT_EQ(List.Entries.size(), 30u);
  // Controller and slot are stored as plain numbers, not as digits: slot 12 is the single byte 12
  // between 's' and the two zeros.
  EXPECT_EQ(List.Entries[0].Key, (std::array<uint8_t, 6>{'c', 0, 's', 1, 0, 0}));
  EXPECT_EQ(List.Entries[0].Serial(), "AAA");
  // 20 characters have no terminator; the next entry's key does not run into the serial.
  EXPECT_EQ(List.Entries[1].Serial(), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(List.Entries[1].Slot(), 12);
  EXPECT_EQ(List.Entries[1].Controller(), 1);
  // Count comes from the number of entries passed in, so only the first two of the 30 decoded
  // places go back to get the same record.
  EXPECT_EQ(records::EncodeSlotList(std::vector<records::SlotEntry>(List.Entries.begin(), List.Entries.begin() + 2)),
            Record);

  std::vector<std::string> Lines = records::RecordLines(RecordKind::SlotList, Record);
  EXPECT_TRUE(HasLine(Lines, "OemTpmNv2 (NV 0x01800108, 782 bytes): Count 2"));
  EXPECT_TRUE(HasLine(Lines, "[1] c1 s12   serial \"ABCDEFGHIJKLMNOPQRST\""));
  nlohmann::json J = records::RecordJson(RecordKind::SlotList, Record);
  EXPECT_EQ(J["count"], 2);
  EXPECT_EQ(J["entries"][0]["serial"], "AAA");
  EXPECT_EQ(J["entries"][1]["slot"], 12);

  // Each call goes one past a limit: 21 serial characters where 20 fit, and 31 entries where 30
  // fit.
  EXPECT_THROW(records::MakeSlotEntry(0, 1, "ABCDEFGHIJKLMNOPQRSTU"), records::RecordError);
  EXPECT_THROW(records::EncodeSlotList(std::vector<records::SlotEntry>(31, Entries[0])), records::RecordError);
}

TEST(RecordsLayout, SlotListDumpsShowWhatTheRunReads) {
  // Count 0 with leftover entries, and a Count above the 30 entries held.
  Bytes Leftover = server::SlotListRecord(0, {{0, 1, "AAA"}, {0, 2, "BBB"}});
  std::vector<std::string> Lines = records::RecordLines(RecordKind::SlotList, Leftover);
  EXPECT_TRUE(HasLine(Lines, "Count 0"));
  // Entries past Count are only counted in the dump, never listed, so their serials cannot be
  // mistaken for ones in use.
  EXPECT_FALSE(HasLine(Lines, "AAA"));
  EXPECT_TRUE(HasLine(Lines, "2 entries after Count are not empty"));
  EXPECT_EQ(records::RecordJson(RecordKind::SlotList, Leftover)["unread_entries_not_empty"], 2);

  std::vector<server::SlotEntrySpec> Thirty;
  // Entry K sits in slot K, so the line for [29] with s29 proves that the last place was listed.
  for (uint8_t K = 0; K < 30; K++) Thirty.push_back({0, K, "S" + std::to_string(K)});
  Bytes Over = server::SlotListRecord(40, Thirty);
  Lines = records::RecordLines(RecordKind::SlotList, Over);
  EXPECT_TRUE(HasLine(Lines, "Count 40 (above 30"));
  EXPECT_TRUE(HasLine(Lines, "[29] c0 s29"));
  // The number of entries read is capped at the 30 held, while the dump still shows the stored
  // Count of 40.
  EXPECT_EQ(records::RecordJson(RecordKind::SlotList, Over)["entries_read"], 30);
}

TEST(RecordsLayout, DigestDumpsNameEachMetric) {
  records::MetricDigests D = DistinctDigests();
  D[6] = {};  // a GPT that could not be measured
  std::vector<std::string> Lines = records::RecordLines(RecordKind::Reference, records::EncodeReference(D, 0x5A));
  EXPECT_TRUE(HasLine(Lines, "MetricReferenceRecord (NV 0x01800107, 308 bytes)"));
  // The offsets follow the table: 10 + 38 * 3 = 124 here, and 10 + 38 * 6 = 238 for GptHash.
  EXPECT_TRUE(HasLine(Lines, "DbHash         @124 " + records::HexString(D[3])));
  EXPECT_TRUE(HasLine(Lines, "GptHash        @238 " + std::string(64, '0') + "  (all zero)"));
  // 308 bytes less eight digests of 32 leave 52, and the filler 0x5A makes each of them nonzero.
  EXPECT_TRUE(HasLine(Lines, "52 bytes the run does not read: 52 not zero"));
  nlohmann::json J = records::RecordJson(RecordKind::Current, records::EncodeCurrent(D));
  EXPECT_EQ(J["digests"][7]["name"], "BootOrdersHash");
  EXPECT_EQ(J["digests"][7]["offset"], 224);
  EXPECT_EQ(J["digests"][6]["all_zero"], true);
  EXPECT_EQ(J["digests"][0]["digest"], records::HexString(D[0]));
}

TEST(RecordsLayout, RefusesWrongSizes) {
  struct Case {
    RecordKind Kind;
    size_t Size;
  };
  // Two of the sizes belong to the other digest record, so a dump read as the wrong kind is
  // refused instead of being decoded at the wrong offsets.
  for (const Case &C : {Case{RecordKind::Reference, 307}, Case{RecordKind::Reference, 256},
                        Case{RecordKind::Current, 308}, Case{RecordKind::SlotList, 781}, Case{RecordKind::SlotList, 0}}) {
    const records::RecordInfo &I = records::Info(C.Kind);
    SCOPED_TRACE(I.Name + " " + std::to_string(C.Size));
    try {
      records::RecordLines(C.Kind, Bytes(C.Size, 0));
      ADD_FAILURE() << "accepted";
    } catch (const records::RecordError &Error) {
      EXPECT_EQ(std::string(Error.what()),
                I.Name + ": " + std::to_string(C.Size) + " bytes, the record is " + std::to_string(I.Size) + " bytes");
    }
    EXPECT_THROW(records::RecordJson(C.Kind, Bytes(C.Size, 0)), records::RecordError);
  }
  // The size is right here; the call must fail because a slot list holds no digests.
  EXPECT_THROW(records::DecodeDigests(RecordKind::SlotList, Bytes(782, 0)), records::RecordError);
}

// The inventory as the run packs it: per disk the key and the serial characters.
Bytes Pack(const std::vector<records::SlotEntry> &Entries) {
  // Nothing records a serial's length or marks its end. A reader has to find the next key by its
  // shape: 'c', a number, 's', a number and two zeros.
  Bytes Out;
  for (const records::SlotEntry &E : Entries) {
    Out.insert(Out.end(), E.Key.begin(), E.Key.end());
    std::string S = E.Serial();
    Out.insert(Out.end(), S.begin(), S.end());
  }
  return Out;
}

TEST(RecordsLayout, DiskInventoryReadsBackIntoSlotEntries) {
  using records::MakeSlotEntry;
  // Two equal keys with empty serials must stay two entries. In the last case the first serial and
  // the next key run together as c s c 0 s 's' 0 0: the first c is followed by s and c, which is
  // no key, so the key starts at the second c.
  const std::vector<std::vector<records::SlotEntry>> Cases = {
      {},
      {MakeSlotEntry(0, 1, "ABCDEFGHIJKLMNOPQRST")},
      {MakeSlotEntry(0, 0, ""), MakeSlotEntry(0, 0, "")},
      {MakeSlotEntry(0, 2, "Z1Z0A1B2"), MakeSlotEntry(1, 5, "WD-WMC1T0123456")},
      // Serials that end in the letters a key starts with, beside zero controller and slot numbers.
      {MakeSlotEntry(0, 0, "cs"), MakeSlotEntry(0, 's', "c"), MakeSlotEntry('c', 0, "sc"), MakeSlotEntry(3, 0, "")},
  };
  for (const auto &Entries : Cases) {
    Bytes Inventory = Pack(Entries);
    SCOPED_TRACE(records::HexSpaced(Inventory));
    std::vector<records::SlotEntry> Parsed = records::ParseDiskInventory(Inventory);
    ASSERT_EQ(Parsed.size(), Entries.size());
    for (size_t K = 0; K < Entries.size(); K++) {
      EXPECT_EQ(Parsed[K].Key, Entries[K].Key);
      EXPECT_EQ(Parsed[K].SerialBytes, Entries[K].SerialBytes);
    }
  }

  // The emulated server's inventory, as its oracle packs it, gives its disks in slot order.
  server::ServerConfig Config = server::DefaultServer();
  std::vector<records::SlotEntry> Parsed = records::ParseDiskInventory(server::EmulatedServer(Config).ExpectedInventory());
  ASSERT_EQ(Parsed.size(), 3u);
  EXPECT_EQ(Parsed[0].Slot(), 1);
  EXPECT_EQ(Parsed[0].Serial(), "S3ZANB0K123456");
  EXPECT_EQ(Parsed[2].Controller(), 1);
  EXPECT_EQ(Parsed[2].Serial(), "WD-WMC1T0123456");

  // Random inventories with awkward bytes always parse into entries that pack back the same.
  std::mt19937 Random(8);
  const char Alphabet[] = {'c', 's', 'A', '\x01', '\x7f'};
  for (int Round = 0; Round < 200; Round++) {
    std::vector<records::SlotEntry> Entries;
    size_t Count = Random() % 6;
    for (size_t K = 0; K < Count; K++) {
      // Lengths run from 0 to 20, the most an entry holds. The alphabet has no zero byte, since a
      // zero may occur only in a key.
      std::string Serial(Random() % 21, 'A');
      for (char &C : Serial) C = Alphabet[Random() % sizeof(Alphabet)];
      const uint8_t Numbers[] = {0, 'c', 's', 1};
      Entries.push_back(MakeSlotEntry(Numbers[Random() % 4], Numbers[Random() % 4], Serial));
    }
    Bytes Inventory = Pack(Entries);
    EXPECT_EQ(Pack(records::ParseDiskInventory(Inventory)), Inventory) << records::HexSpaced(Inventory);
  }

  Bytes SerialTooLong = Pack({MakeSlotEntry(0, 1, "ABCDEFGHIJKLMNOPQRST")});
  SerialTooLong.push_back('U');
  // In turn: a key cut short, a first byte that starts no key, a zero after the serial that
  // belongs to no key, and a serial of 21 characters.
  for (const Bytes &Bad :
       {Bytes{'c', 0, 's'}, Bytes{'d', 0, 's', 1, 0, 0}, Bytes{'c', 0, 's', 1, 0, 0, 'A', 0}, SerialTooLong}) {
    EXPECT_THROW(records::ParseDiskInventory(Bad), records::RecordError) << records::HexSpaced(Bad);
  }
}

}  // namespace
