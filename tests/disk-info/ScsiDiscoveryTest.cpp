// SPDX-License-Identifier: BSD-2-Clause-Patent
// SCSI discovery through the loaded Dravik module: which adapters and
// targets become entries, what each entry holds, and what went on the wire.
#include <algorithm>
#include <iterator>

#include "DiskScenario.h"

namespace disktest {
namespace {

using emu::ScsiCommand;

// Adds nothing to DravikBoot; the name groups the tests below. They share one order: adapters,
// targets and injected failures are set up before LoadDravik, because the tables, commands and log
// are read as soon as it returns.
class ScsiDiscovery : public DravikBoot {};

// Takes ints so that the hex literals in a command block need no casts. Each value is cut to its
// low eight bits, so a literal above 0xFF would be shortened silently: 0x112 would become 0x12.
std::vector<uint8_t> Bytes(std::initializer_list<int> List) {
  std::vector<uint8_t> Out;
  for (int B : List) Out.push_back(static_cast<uint8_t>(B));
  return Out;
}

TEST_F(ScsiDiscovery, RecordsADiskWithEveryFieldAndTheExactCommands) {
  auto &Hba = AddAdapter(Adapter(0x03));
  auto D = Disk(3, "   ZC1A2B           ");  // three blanks, six characters, eleven blanks
  D.Vendor = "SEAGATE";
  D.Product = "ST4000NM0023";
  D.Revision = "GS0F";
  D.Blocks = 7814037168;  // last LBA 7814037167: too large for READ CAPACITY (10)
  D.RotationRate = 7200;
  D.FormFactor = 2;
  Hba.AddTarget(D);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  const DiskTable &T = ScsiTable();
  ASSERT_EQ(1u, Val(T.EntryNumber));
  const DiskEntry &E = T.Entries[0];
  // INQUIRY text fields have a fixed width and are blank-padded, so the seven characters of
  // SEAGATE come back as eight. The number given to Padded is the width of the whole entry field:
  // 8 characters and one zero here, 16 characters and 25 zeros for the model.
  EXPECT_EQ(Padded("SEAGATE ", 9), Field(E.VendorName));
  EXPECT_EQ(Padded("ST4000NM0023    ", 41), Field(E.ModelName));
  EXPECT_EQ(Padded("GS0F", 17), Field(E.FirmwareVersion));
  // Leading blanks gone, the eleven trailing blanks kept, three zero bytes after.
  EXPECT_EQ(Padded("ZC1A2B           ", 21), Field(E.SerialNumber));
  // The log shows the serial as the device sent it, before the trim.
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "SerialNumber =    ZC1A2B           \n"));
  // 7814037168 blocks of 512 bytes, at 2097152 blocks per GiB, are about 3726.02 GiB; the fraction
  // is dropped.
  EXPECT_EQ(3726u, Val(E.RawCapacity));
  // The entry holds codes, not the device's own values: rate 7200 is recorded as 0x0100 and form
  // factor 2 as 1.
  EXPECT_EQ(0x0100, Val(E.RotationCode));
  EXPECT_EQ(1, E.FormFactorCode);
  EXPECT_EQ(0, E.AdapterFlag);
  EXPECT_EQ(3u, Val(E.Location));
  EXPECT_EQ(CONTROLLER_RECORD_LSI, Val(E.ControllerIndex));
  EXPECT_EQ(CONTROLLER_RECORD_LSI, E.ControllerType);
  EXPECT_EQ(1u, Val(Controllers().Records[CONTROLLER_RECORD_LSI].Count));

  // The command blocks in sending order: standard INQUIRY, VPD page 00h, READ CAPACITY (10), READ
  // CAPACITY (16) because this disk is too large for the short form, then VPD page B1h. 0x56 in
  // the INQUIRY blocks is 86, the transfer length checked below. READ CAPACITY (16) asks for 0x20
  // (32) bytes in its block, yet its transfer length is 86 as well.
  const std::vector<std::vector<uint8_t>> Expected = {
      Bytes({0x12, 0x00, 0x00, 0x00, 0x56, 0x00}),
      Bytes({0x12, 0x01, 0x00, 0x00, 0x56, 0x00}),
      Bytes({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      Bytes({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}),
      Bytes({0x12, 0x01, 0xB1, 0x00, 0x56, 0x00}),
  };
  // Has to be an ASSERT: the loop indexes Commands() by the size of Expected and would run past
  // the end of a shorter list.
  ASSERT_EQ(Expected.size(), Hba.Commands().size());
  for (size_t I = 0; I < Expected.size(); ++I) {
    const auto &C = Hba.Commands()[I];
    EXPECT_EQ(Expected[I], C.Cdb) << "command " << I;
    EXPECT_EQ(86u, C.InTransferLength);
    EXPECT_EQ(0u, C.OutTransferLength);
    // The pass-through protocol counts its timeout in units of 100 ns, so 30000000 is three
    // seconds.
    EXPECT_EQ(30000000u, C.Timeout);
    EXPECT_EQ(EFI_EXT_SCSI_DATA_DIRECTION_READ, C.DataDirection);
    EXPECT_TRUE(C.BufferGiven);
    EXPECT_FALSE(C.EventGiven);
    EXPECT_FALSE(C.SenseGiven);
    EXPECT_EQ(emu::MakeTargetId(3), C.TargetId);
    // The pass is a notification at TPL_CALLBACK, where blocking commands are allowed.
    EXPECT_EQ(TPL_CALLBACK, C.Tpl);
  }
}

TEST_F(ScsiDiscovery, LogsEachStepOfAnAdapterWalkAtItsLevel) {
  auto &Hba = AddAdapter(Adapter(0x03));
  auto D = Disk(3, "SER0001");
  D.Blocks = 8388608;
  Hba.AddTarget(D);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  // The whole sequence is compared, so a line that is missing, added, moved or logged at another
  // level fails the test. Some values come from the emulated defaults: 971000 is device ID 0x97
  // followed by vendor 0x1000, and the support list shows a length of 3 and then the pages 00, 80
  // and B1. The Not Found line still names target 3, the last one found, because that is where the
  // search for a next target ended.
  const std::vector<std::pair<UINTN, std::string>> Expected = {
      {DEBUG_INFO, "Get SCSI Hdd information Starting...\n"},
      {DEBUG_INFO, "Locate EfiExtScsiPassThruProtocol Success!\r\nTotal Handle 1\r\n"},
      {DEBUG_INFO, "Pass Thru Handle = 0\n"},
      {DEBUG_INFO, "Success Adapter Id = 7, Mode->Attributes=1\n"},
      {DEBUG_INFO, "ControllerNum=1\n"},
      {DEBUG_INFO, "Get Target Lun: 0x0  TargetId: 0x3  ScsiDiskTable->EntryNumber:0\n"},
      {DEBUG_INFO, "Build Device Path Status = Success\n"},
      {DEBUG_INFO, "LocateDevicePath for Device Handle, Status = Success\n"},
      {DEBUG_INFO, "BlockIo Unsupported\n"},
      {DEBUG_INFO, "ControllerNum=1,Location=3\n"},
      {DEBUG_INFO, "DeviceType = 0x00,Qualifier = 0x00,Versions = 0x06\n"},
      {DEBUG_INFO, "VendorName = SEAGATE \n"},
      {DEBUG_INFO, "ModelName = ST4000NM0023    \n"},
      {DEBUG_INFO, "FirmwareVersion = 0004\n"},
      {DEBUG_INFO, "SerialNumber = SER0001\n"},
      {DEBUG_INFO, "Support List: 00 00 | 00 03 | 00 80 B1 00 00 00 00 00 00 00 00 00 \r\n"},
      {DEBUG_INFO, "RawCapacity = 4Gb\n"},
      {DEBUG_INFO, "RotateRate: 7200, Size: 2 ReadStatus: Success\r\n"},
      {DEBUG_INFO, "Block Dev Characteristics: Page Code: B1  Page Length: 3C\r\n"},
      {DEBUG_INFO, "OemEfiPciIoProtocol Pci.Read\r\n"},
      {DEBUG_INFO, "Controller DID VID: 971000\n"},
      {DEBUG_ERROR, "Get Target Lun: 0x0  TargetId: 0x3 Error! Status:Not Found\r\n"},
      {DEBUG_INFO, "Locate DiskInfo Handle buffer error.\n"},
  };
  std::vector<std::pair<UINTN, std::string>> Seen;
  for (const auto &Line : P.Log()) {
    // rfind with position 0 is a prefix test. Lines from the first one starting with Address1:
    // onward are left out of the comparison, apart from the very last line of the log, which is
    // checked on its own below. Without the break those later lines would enter Seen and the
    // comparison would fail.
    if (Line.Text.rfind("Address1:", 0) == 0) break;
    Seen.emplace_back(Line.Level, Line.Text);
  }
  EXPECT_EQ(Expected, Seen);
  EXPECT_EQ(DEBUG_INFO, P.Log().back().Level);
  EXPECT_EQ("Get SCSI Hdd information  Exit...\n", P.Log().back().Text);
}

// Capacity in whole GiB from READ CAPACITY (10), or (16) when the 10-byte
// answer saturates; a failed read leaves the cleared zero.
struct CapacityCase {
  const char *Name;
  uint64_t Blocks;
  uint32_t BlockLength;
  // Commands the emulated disk answers with a failure; an empty set means that the capacity read
  // succeeds.
  std::set<ScsiCommand> Failing;
  uint64_t RawCapacity;
  bool SendsReadCapacity16;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be shown as a dump of the bytes of the struct.
void PrintTo(const CapacityCase &C, std::ostream *Os) { *Os << C.Name; }

class ScsiCapacity : public DravikBoot, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(ScsiCapacity, ComputesWholeGibibytes) {
  const CapacityCase &C = GetParam();
  auto &Hba = AddAdapter(Adapter(0x03));
  auto D = Disk(1, "S1");
  D.Blocks = C.Blocks;
  D.BlockLength = C.BlockLength;
  D.FailingCommands = C.Failing;
  Hba.AddTarget(D);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  ASSERT_EQ(1u, Val(ScsiTable().EntryNumber));
  EXPECT_EQ(Val(C.RawCapacity), Val(ScsiTable().Entries[0].RawCapacity));
  bool Sent16 = false;
  // 0x9E is the first byte of the READ CAPACITY (16) command block.
  for (const auto &Cmd : Hba.Commands()) Sent16 |= Cmd.Cdb[0] == 0x9E;
  EXPECT_EQ(C.SendsReadCapacity16, Sent16);
  // A zero capacity has two meanings, and the log tells them apart. JustBelowOneGibibyte logs
  // "RawCapacity = 0Gb", while a failed capacity command leaves the same zero in the entry without
  // that line.
  EXPECT_EQ(C.Failing.empty(), Logged(P, DEBUG_INFO, "RawCapacity = " + std::to_string(Val(C.RawCapacity)) + "Gb\n"));
}

// The boundary lies at the largest last LBA the 10-byte answer can hold. 0xFFFFFFFF blocks end at
// LBA FFFFFFFE, which still fits and is one block short of 2048 GiB, hence 2047. One block more
// ends at FFFFFFFF, which is read as saturated and leads to READ CAPACITY (16) and 2048. With
// 4096-byte blocks 262144 of them make a GiB, so 976754646 blocks give 3726 without the long form.
// A failing READ CAPACITY (10) is not followed by the long form.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScsiCapacity,
    ::testing::Values(CapacityCase{"FourTerabyteDisk", 7814037168, 512, {}, 3726, true},
                      CapacityCase{"FourGibibytes", 8388608, 512, {}, 4, false},
                      CapacityCase{"JustBelowOneGibibyte", 2097151, 512, {}, 0, false},
                      CapacityCase{"LastLbaFFFFFFFEFitsTenBytes", 0xFFFFFFFFull, 512, {}, 2047, false},
                      CapacityCase{"LastLbaFFFFFFFFNeedsSixteen", 0x100000000ull, 512, {}, 2048, true},
                      CapacityCase{"FourKibibyteBlocks", 976754646, 4096, {}, 3726, false},
                      CapacityCase{"ReadCapacity10Fails", 8388608, 512, {ScsiCommand::ReadCapacity10}, 0, false},
                      CapacityCase{"ReadCapacity16Fails", 7814037168, 512, {ScsiCommand::ReadCapacity16}, 0, true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ScsiDiscovery, WalksOnlyPhysicalModeAdaptersAndNumbersThem) {
  // Logical, physical+logical and physical+non-blocking adapters are logged, not walked or numbered.
  auto &Logical = AddAdapter(Adapter(0x01, 0x1000, EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL));
  auto &Both = AddAdapter(Adapter(0x02, 0x1000, 3));
  auto &NonBlocking = AddAdapter(Adapter(0x04, 0x1000, 5));
  auto &First = AddAdapter(Adapter(0x05));
  auto &Second = AddAdapter(Adapter(0x06, 0x9005));
  for (auto *A : {&Logical, &Both, &NonBlocking}) A->AddTarget(Disk(1, "HIDDEN"));
  First.AddTarget(Disk(2, "FIRST"));
  Second.AddTarget(Disk(5, "SECOND"));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  for (auto *A : {&Logical, &Both, &NonBlocking}) EXPECT_TRUE(A->Commands().empty());
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "Success Adapter Id = 7, Mode->Attributes=3\n"));
  // The newline is part of the text searched for, so the lines of the form
  // "ControllerNum=1,Location=2" are not counted. The log numbers adapters from 1, while the high
  // half of Location numbers them from 0.
  EXPECT_EQ(2u, CountLogged(P, "ControllerNum=1\n") + CountLogged(P, "ControllerNum=2\n"));
  const DiskTable &T = ScsiTable();
  ASSERT_EQ(2u, Val(T.EntryNumber));
  EXPECT_EQ(2u, Val(T.Entries[0].Location));
  EXPECT_EQ(4294967301u, Val(T.Entries[1].Location));  // adapter number 1 in the high half, target 5
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "ControllerNum=2,Location=100000005\n"));
  EXPECT_EQ(CONTROLLER_RECORD_PMC, Val(T.Entries[1].ControllerIndex));
}

TEST_F(ScsiDiscovery, VisitsSixteenPairsOfAnAdapterWithTwentyDisks) {
  auto &Hba = AddAdapter(Adapter(0x03));
  // The target IDs run from 8 to 27, so the sixteenth visit is target 23, or 0x17. That is the ID
  // in the Not Found line that must be absent at the end of this test.
  for (uint8_t Target = 0; Target < 20; ++Target) Hba.AddTarget(Disk(Target + 8, "D" + std::to_string(Target)));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  const DiskTable &T = ScsiTable();
  ASSERT_EQ(16u, Val(T.EntryNumber));
  EXPECT_EQ(8u + 15, Val(T.Entries[15].Location));
  for (const auto &C : Hba.Commands()) EXPECT_LT(C.TargetId[0], 8 + 16);
  // The walk ends at the count, not at an end-of-list answer.
  EXPECT_EQ(0u, CountLogged(P, "Get Target Lun: 0x0  TargetId: 0x17 Error! Status:Not Found\r\n"));
}

TEST_F(ScsiDiscovery, SkipsEnclosuresAndBlockDevicesButCountsThemAsVisited) {
  auto &Hba = AddAdapter(Adapter(0x03));
  auto Enclosure = Disk(0, "ENCL");
  Enclosure.DeviceType = 0x0D;
  Hba.AddTarget(Enclosure);
  Hba.AddLogicalDrive(Disk(1, "VOLUME"));
  Hba.AddTarget(Disk(2, "REAL"));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  const DiskTable &T = ScsiTable();
  ASSERT_EQ(1u, Val(T.EntryNumber));
  EXPECT_EQ(Padded("REAL", 21), Field(T.Entries[0].SerialNumber));
  EXPECT_EQ(2u, Val(T.Entries[0].Location));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "DeviceType = 0x0D,Qualifier = 0x00,Versions = 0x06\n"));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "BlockIo Success\n"));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "Skipping the entry... It is a RAID Logical drive!\n"));
  for (const auto &C : Hba.Commands()) EXPECT_NE(1, C.TargetId[0]) << "the logical drive was sent a command";
  // A device that gets no entry does not raise the count of its adapter's record either: three
  // targets were visited, one was counted.
  EXPECT_EQ(1u, Val(Controllers().Records[CONTROLLER_RECORD_LSI].Count));
}

TEST_F(ScsiDiscovery, CountsSkippedPairsTowardTheSixteen) {
  // An enclosure, a logical drive and a disk whose INQUIRY fails use three
  // of the sixteen pairs: of the sixteen disks after them, thirteen are seen.
  auto &Hba = AddAdapter(Adapter(0x03));
  auto Enclosure = Disk(0, "ENCL");
  Enclosure.DeviceType = 0x0D;
  Hba.AddTarget(Enclosure);
  Hba.AddLogicalDrive(Disk(1, "VOLUME"));
  auto Silent = Disk(2, "SILENT");
  Silent.FailingCommands = {ScsiCommand::StandardInquiry};
  Hba.AddTarget(Silent);
  for (uint8_t Target = 3; Target < 19; ++Target) Hba.AddTarget(Disk(Target, "D" + std::to_string(Target)));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  const DiskTable &T = ScsiTable();
  // Targets 0 to 15 are visited. The first three yield no entry, which leaves targets 3 to 15,
  // thirteen in all, so entry 12 is target 15. The limit applies to the pairs visited, not to the
  // entries made.
  ASSERT_EQ(13u, Val(T.EntryNumber));
  EXPECT_EQ(15u, Val(T.Entries[12].Location));
  for (const auto &C : Hba.Commands()) EXPECT_LT(C.TargetId[0], 16) << "a pair past the sixteenth was visited";
}

TEST_F(ScsiDiscovery, GivesEachAnsweringLunItsOwnEntry) {
  auto &Hba = AddAdapter(Adapter(0x03));
  Hba.AddTarget(Disk(4, "LUN0", 0));
  Hba.AddTarget(Disk(4, "LUN1", 1));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  const DiskTable &T = ScsiTable();
  ASSERT_EQ(2u, Val(T.EntryNumber));
  EXPECT_EQ(4u, Val(T.Entries[0].Location));
  // Location is built from the adapter number and the target ID, without the LUN, so two LUNs of
  // one target share it. It cannot serve as a unique key; here the serial tells the two entries
  // apart.
  EXPECT_EQ(4u, Val(T.Entries[1].Location));
  EXPECT_EQ(Padded("LUN1", 21), Field(T.Entries[1].SerialNumber));
}

TEST_F(ScsiDiscovery, RecordsAnAdapterAnsweringAsItsOwnTarget) {
  auto Config = Adapter(0x03);
  Config.AdapterId = 0x0000002A;
  auto &Hba = AddAdapter(Config);
  auto Self = Disk(0, "SAS3108CTRL");
  Self.TargetId = emu::TargetIdFromU32(0x2A);
  Self.DeviceType = 0x0C;  // storage array controller: no capacity
  Self.Vendor = "AVAGO";
  Self.Product = "SAS3108";
  Hba.AddTarget(Self);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  const DiskEntry &E = ScsiTable().Entries[0];
  ASSERT_EQ(1u, Val(ScsiTable().EntryNumber));
  EXPECT_EQ(ADAPTER_FLAG_ADAPTER, E.AdapterFlag);
  // The adapter's own entry takes just the first four characters of the vendor field, so AVAGO
  // becomes AVAG; a disk's entry takes all eight.
  EXPECT_EQ(Padded("AVAG", 9), Field(E.VendorName));
  EXPECT_EQ(Padded("SAS3108         ", 41), Field(E.ModelName));
  // Both codes stay at the cleared zero because page B1h is not requested for the adapter itself.
  // This differs from a disk whose page read fails: that one gets the unknown codes 0xFFFF and
  // 0xFF.
  EXPECT_EQ(0, Val(E.RotationCode));
  EXPECT_EQ(0, E.FormFactorCode);
  EXPECT_EQ(0u, Val(E.RawCapacity));
  EXPECT_EQ(0x2Au, Val(E.Location));
  // Standard INQUIRY and READ CAPACITY only: no path lookup, no VPD page.
  ASSERT_EQ(2u, Hba.Commands().size());
  EXPECT_EQ(0x12, Hba.Commands()[0].Cdb[0]);
  EXPECT_EQ(0x25, Hba.Commands()[1].Cdb[0]);
  EXPECT_EQ(0u, CountLogged(P, "Build Device Path Status = Success\n"));
}

TEST_F(ScsiDiscovery, TakesOnlyATargetEqualInAllFourBytesForTheAdapter) {
  // Targets that match the adapter's ID in its first one, two or three
  // bytes are disks; only the one equal in all four is the adapter.
  auto Config = Adapter(0x03);
  Config.AdapterId = 0x0403022A;
  auto &Hba = AddAdapter(Config);
  // As target bytes the adapter's ID is 2A 02 03 04. The entries here are 2A 00 00 00, 2A 02 00
  // 00, 2A 03 inserted as 2A 02 03 00, and finally the full match, so a comparison that stopped
  // after one, two or three bytes would flag a disk as the adapter.
  const uint32_t Ids[] = {0x0000002A, 0x0000022A, 0x0003022A, 0x0403022A};
  for (uint32_t Id : Ids) {
    auto T = Disk(0, "T" + std::to_string(Id));
    T.TargetId = emu::TargetIdFromU32(Id);
    Hba.AddTarget(T);
  }
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  const DiskTable &T = ScsiTable();
  ASSERT_EQ(4u, Val(T.EntryNumber));
  for (size_t I = 0; I < 3; ++I) {
    EXPECT_EQ(0, T.Entries[I].AdapterFlag) << std::hex << Ids[I];
    EXPECT_EQ(Padded("SEAGATE ", 9), Field(T.Entries[I].VendorName));
  }
  EXPECT_EQ(ADAPTER_FLAG_ADAPTER, T.Entries[3].AdapterFlag);
  EXPECT_EQ(Padded("SEAG", 9), Field(T.Entries[3].VendorName));
}

// Every command starts from a cleared buffer: an answer shorter than the
// field it fills leaves zeros there, never the bytes of an earlier answer.
struct ShortAnswerCase {
  const char *Name;
  emu::ScsiCommand Command;
  uint32_t Length;
  uint64_t Blocks;  // of the disk that answers short
};
void PrintTo(const ShortAnswerCase &C, std::ostream *Os) { *Os << C.Name; }

class ScsiShortAnswer : public DravikBoot, public ::testing::WithParamInterface<ShortAnswerCase> {};

TEST_P(ScsiShortAnswer, LeavesNoEarlierBytesInTheEntry) {
  const ShortAnswerCase &C = GetParam();
  auto &Hba = AddAdapter(Adapter(0x03));
  // The enclosure's INQUIRY is the last answer before the disk's commands.
  auto Enclosure = Disk(0, "ENCLOSURESERIAL00001");
  // This device type gets no entry, but its INQUIRY is still answered. The serial is 20 characters
  // long and fills the whole serial field, so any byte left over from it would show up in the
  // disk's entry.
  Enclosure.DeviceType = 0x0D;
  Enclosure.Vendor = "ENCLVEND";
  Hba.AddTarget(Enclosure);
  auto D = Disk(1, "DISKSERIAL");
  D.Blocks = C.Blocks;
  D.ShortAnswers[C.Command] = C.Length;
  Hba.AddTarget(D);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  ASSERT_EQ(1u, Val(ScsiTable().EntryNumber));
  const DiskEntry &E = ScsiTable().Entries[0];
  // Each case looks at the fields that leftover bytes would have reached. For READ CAPACITY (10)
  // the missing block length has to read as zero, which makes the capacity zero; old bytes in its
  // place would be taken for a length.
  switch (C.Command) {
    case ScsiCommand::StandardInquiry:  // 36 bytes: no vendor-specific area, so no serial
      EXPECT_EQ(Padded("SEAGATE ", 9), Field(E.VendorName));
      EXPECT_EQ(Padded("", 21), Field(E.SerialNumber));
      break;
    case ScsiCommand::ReadCapacity10:  // the last LBA without a block length
      EXPECT_EQ(0u, Val(E.RawCapacity));
      break;
    case ScsiCommand::VpdBlockCharacteristics:
      // Page header only, after a READ CAPACITY (16) whose bytes 4..7 would
      // read as rate 7200 and form factor 2.
      EXPECT_EQ(0xFFFF, Val(E.RotationCode));
      EXPECT_EQ(0xFF, E.FormFactorCode);
      break;
    default:
      // Makes a case added to the list below without its own expectations fail instead of passing
      // unchecked.
      FAIL();
  }
}

// The block count of the third case does two jobs. Its last LBA needs more than 32 bits, so READ
// CAPACITY (16) is sent just before page B1h. Stored high byte first it is 00 00 00 01 1C 20 00
// 02, and 0x1C20 is 7200, so an uncleared buffer would give a believable rate and form factor.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScsiShortAnswer,
    ::testing::Values(ShortAnswerCase{"StandardInquiry", ScsiCommand::StandardInquiry, 36, 8388608},
                      ShortAnswerCase{"ReadCapacity10", ScsiCommand::ReadCapacity10, 4, 8388608},
                      // last LBA 0x1_1C20_0002: bytes 4..5 are 1C 20, byte 7 is 02
                      ShortAnswerCase{"BlockCharacteristics", ScsiCommand::VpdBlockCharacteristics, 4,
                                      0x11C200003ull}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ScsiDiscovery, LogsAnAdaptersCapacityAtErrorLevel) {
  auto Config = Adapter(0x03);
  auto &Hba = AddAdapter(Config);
  auto Self = Disk(0, "CTRL");
  Self.TargetId = emu::TargetIdFromU32(Config.AdapterId);
  Self.Blocks = 8388608;
  Hba.AddTarget(Self);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  // The same line is logged at DEBUG_INFO for a disk; for the adapter's own entry the level is
  // DEBUG_ERROR although the read succeeded.
  EXPECT_TRUE(Logged(P, DEBUG_ERROR, "RawCapacity = 4Gb\n"));
  EXPECT_EQ(4u, Val(ScsiTable().Entries[0].RawCapacity));
}

TEST_F(ScsiDiscovery, DropsATargetWhoseInquiryFailsAndReusesItsSlot) {
  auto &Hba = AddAdapter(Adapter(0x03));
  auto Broken = Disk(1, "BROKEN");
  Broken.FailingCommands = {ScsiCommand::StandardInquiry};
  Hba.AddTarget(Broken);
  auto NoCharacteristics = Disk(2, "NOB1");
  NoCharacteristics.BlockCharacteristics = false;
  Hba.AddTarget(NoCharacteristics);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  ASSERT_EQ(1u, Val(ScsiTable().EntryNumber));
  const DiskEntry &E = ScsiTable().Entries[0];
  EXPECT_EQ(2u, Val(E.Location));
  EXPECT_EQ(Padded("NOB1", 21), Field(E.SerialNumber));
  // A failed page B1h read leaves zeros: the unknown codes.
  EXPECT_EQ(0xFFFF, Val(E.RotationCode));
  EXPECT_EQ(0xFF, E.FormFactorCode);
  EXPECT_TRUE(Logged(P, DEBUG_ERROR, "InquiryDeviceStdData Device Error\n"));
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "RotateRate: 0, Size: 0 ReadStatus: Device Error\r\n"));
}

TEST_F(ScsiDiscovery, EndsAnAdapterWalkAtAFailingGetNextTargetLun) {
  auto &First = AddAdapter(Adapter(0x03));
  auto &Second = AddAdapter(Adapter(0x04));
  First.AddTarget(Disk(1, "A"));
  Second.AddTarget(Disk(3, "C"));
  // The failure hits the first call of the first adapter's walk. The target ID in the log line is
  // therefore still 0xFF, the value with which a walk asks for the first target.
  P.FailNext("ScsiPassThru.GetNextTargetLun", 1);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  EXPECT_TRUE(Logged(P, DEBUG_ERROR, "Get Target Lun: 0x0  TargetId: 0xFF Error! Status:Device Error\r\n"));
  EXPECT_TRUE(First.Commands().empty());
  ASSERT_EQ(1u, Val(ScsiTable().EntryNumber));
  // The first adapter recorded nothing but had already taken number 0, so the second keeps number
  // 1 in the high half of its Location.
  EXPECT_EQ((uint64_t(1) << 32) | 3, Val(ScsiTable().Entries[0].Location));
}

// Which ControllerTable record an entry counts for: by the adapter's PCI
// vendor, found on the adapter's handle or along its path.
struct VendorCase {
  const char *Name;
  uint16_t Vendor;
  emu::PciIoPlacement Placement;
  UINT32 ControllerIndex;
  UINT8 ControllerType;
  int CountedRecord;  // -1: nothing counted
};
void PrintTo(const VendorCase &C, std::ostream *Os) { *Os << C.Name; }

class ScsiControllerRecord : public DravikBoot, public ::testing::WithParamInterface<VendorCase> {};

TEST_P(ScsiControllerRecord, CountsTheEntryForItsAdaptersVendor) {
  const VendorCase &C = GetParam();
  auto Config = Adapter(0x03, C.Vendor);
  Config.PciIo = C.Placement;
  if (C.Placement == emu::PciIoPlacement::ParentHandle) {
    // The pass-through sits on a child of the PCI function.
    Config.PciDevicePath = Config.DevicePath;
    // Extends the saved path by one hardware node, so the adapter's path begins with that of the
    // PCI function and the lookup along the path can reach it. PciDevicePath has to be saved
    // before DevicePath is replaced; in the other order both would name the child.
    Config.DevicePath = emu::DevicePathBuilder(Config.PciDevicePath).Node(HARDWARE_DEVICE_PATH, 0x05, {0, 0, 0, 0}).End();
  }
  AddAdapter(Config).AddTarget(Disk(1, "S"));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());

  const DiskEntry &E = ScsiTable().Entries[0];
  EXPECT_EQ(Val(C.ControllerIndex), Val(E.ControllerIndex));
  EXPECT_EQ(C.ControllerType, E.ControllerType);
  // A CountedRecord of -1 matches no K, so all seven records are then expected to be zero.
  for (int K = 0; K < 7; ++K) {
    EXPECT_EQ(K == C.CountedRecord ? 1u : 0u, Val(Controllers().Records[K].Count)) << "record " << K;
  }
  // The first message appears whenever the adapter's own handle lacks PCI I/O, even if the path
  // then leads to it. The second one below appears just when the path search fails too.
  EXPECT_EQ(C.Placement != emu::PciIoPlacement::AdapterHandle,
            Logged(P, DEBUG_ERROR, "Handle Protocol EfiPciIoProtocol Error!\r\n"));
  EXPECT_EQ(C.Placement == emu::PciIoPlacement::None,
            Logged(P, DEBUG_ERROR, "LocateDevicePath gEfiPciIoProtocolGuid Error!\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScsiControllerRecord,
    ::testing::Values(VendorCase{"Lsi", 0x1000, emu::PciIoPlacement::AdapterHandle, 2, 2, 2},
                      VendorCase{"Pmc", 0x9005, emu::PciIoPlacement::AdapterHandle, 3, 3, 3},
                      VendorCase{"OtherVendor", 0x8086, emu::PciIoPlacement::AdapterHandle, 0, 0, 0},
                      VendorCase{"PciIoFoundAlongThePath", 0x9005, emu::PciIoPlacement::ParentHandle, 3, 3, 3},
                      VendorCase{"PciIoUnreachable", 0x1000, emu::PciIoPlacement::None, 0xFF, 0, -1}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ScsiDiscovery, LeavesTheRecordUnsetWhenThePciReadFails) {
  AddAdapter(Adapter(0x03)).AddTarget(Disk(1, "S"));
  P.FailNext("PciIo.Pci.Read", 1);
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  const DiskEntry &E = ScsiTable().Entries[0];
  // Index 0 is also what an adapter of another vendor gets, but in that case record 0 is counted.
  // After a failed read no record is, so the index alone does not tell the two apart.
  EXPECT_EQ(0u, Val(E.ControllerIndex));
  EXPECT_EQ(0, E.ControllerType);
  EXPECT_TRUE(Logged(P, DEBUG_ERROR, "Read PCI DIDVID Error!\r\n"));
  for (const auto &R : Controllers().Records) EXPECT_EQ(0u, Val(R.Count));
}

TEST_F(ScsiDiscovery, StopsRecordingAtAFullTable) {
  // 17 adapters of 16 disks: 272 devices for 256 slots.
  for (uint8_t A = 0; A < 17; ++A) {
    auto &Hba = AddAdapter(Adapter(static_cast<uint8_t>(0x08 + A)));
    for (uint8_t T = 0; T < 16; ++T) {
      auto D = Disk(T, "A" + std::to_string(A) + "T" + std::to_string(T));
      D.BlockCharacteristics = false;
      Hba.AddTarget(D);
    }
  }
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  const DiskTable &T = ScsiTable();
  EXPECT_EQ(DISK_TABLE_ENTRIES, Val(T.EntryNumber));
  // Sixteen adapters of sixteen disks fill the table exactly, so the last slot belongs to adapter
  // number 15, target 15. The seventeenth adapter is not sent even an INQUIRY.
  EXPECT_EQ((uint64_t(15) << 32) | 15, Val(T.Entries[255].Location));
  EXPECT_TRUE(Adapters[16]->Commands().empty());
  EXPECT_EQ(256u, Val(Controllers().Records[CONTROLLER_RECORD_LSI].Count));
}

TEST_F(ScsiDiscovery, SkipsAHandleThatDoesNotYieldItsPassThru) {
  auto &First = AddAdapter(Adapter(0x03));
  auto &Second = AddAdapter(Adapter(0x04));
  First.AddTarget(Disk(1, "UNSEEN"));
  Second.AddTarget(Disk(6, "SEEN"));
  P.FailNext("HandleProtocol", 1);  // the pass's first: the first adapter's pass-through
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "Handle Protocol EfiExtScsiPassThruProtocol Error! Status:Unsupported\r\n"));
  // This number is the position in the handle list, which does count the skipped handle, unlike
  // ControllerNum and the high half of Location.
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "Pass Thru Handle = 1\n"));
  EXPECT_TRUE(First.Commands().empty());
  // The skipped handle is not numbered: the second adapter is adapter 1.
  EXPECT_EQ(1u, CountLogged(P, "ControllerNum=1\n"));
  ASSERT_EQ(1u, Val(ScsiTable().EntryNumber));
  EXPECT_EQ(6u, Val(ScsiTable().Entries[0].Location));
}

TEST_F(ScsiDiscovery, DropsAnAdapterEntryWhoseInquiryFails) {
  auto Config = Adapter(0x03);
  auto &Hba = AddAdapter(Config);
  auto Self = Disk(0, "CTRL");
  Self.TargetId = emu::TargetIdFromU32(Config.AdapterId);
  Self.FailingCommands = {ScsiCommand::StandardInquiry};
  Hba.AddTarget(Self);
  Hba.AddTarget(Disk(3, "DISK3"));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  EXPECT_TRUE(Logged(P, DEBUG_ERROR, "Read Controller Inquiry data error.\n"));
  // The adapter's slot goes to the disk after it, with nothing of the adapter left.
  ASSERT_EQ(1u, Val(ScsiTable().EntryNumber));
  const DiskEntry &E = ScsiTable().Entries[0];
  EXPECT_EQ(0, E.AdapterFlag);
  EXPECT_EQ(3u, Val(E.Location));
  EXPECT_EQ(Padded("DISK3", 21), Field(E.SerialNumber));
  // Compares the next slot with a zero-filled buffer of the same size, so a write to any byte of
  // the second entry would be noticed.
  EXPECT_EQ(0, memcmp(&ScsiTable().Entries[1], std::vector<uint8_t>(sizeof(DiskEntry)).data(), sizeof(DiskEntry)));
}

TEST_F(ScsiDiscovery, MarksTheControllerUnreachableWhenTheAdapterHasNoPath) {
  auto Config = Adapter(0x03);
  Config.InstallDevicePath = false;
  Config.PciIo = emu::PciIoPlacement::None;
  AddAdapter(Config).AddTarget(Disk(2, "NOPATH"));
  ASSERT_EQ(EFI_SUCCESS, LoadDravik());
  // Without a device path the adapter is logged as Unsupported, yet its targets are still walked
  // and the disk gets its entry; what is lost is the link to a controller record.
  EXPECT_TRUE(Logged(P, DEBUG_INFO, "Unsupported Adapter Id = 7, Mode->Attributes=1\n"));
  EXPECT_TRUE(Logged(P, DEBUG_ERROR, "Handle Protocol EfiPciIoProtocol Error!\r\n"));
  EXPECT_TRUE(Logged(P, DEBUG_ERROR, "Handle Protocol EfiDevicePathProtocol Error!\r\n"));
  ASSERT_EQ(1u, Val(ScsiTable().EntryNumber));
  EXPECT_EQ(CONTROLLER_INDEX_UNREACHABLE, Val(ScsiTable().Entries[0].ControllerIndex));
  EXPECT_EQ(0, ScsiTable().Entries[0].ControllerType);
  for (const auto &R : Controllers().Records) EXPECT_EQ(0u, Val(R.Count));
}

// An adapter on a child of its PCI function, so that the PCI I/O is found
// along its path.
std::unique_ptr<emu::ScsiAdapter> ChildAdapter(emu::Platform &P) {
  auto Config = Adapter(0x03, 0x9005);
  Config.PciIo = emu::PciIoPlacement::ParentHandle;
  Config.PciDevicePath = Config.DevicePath;
  Config.DevicePath = emu::DevicePathBuilder(Config.PciDevicePath).Node(HARDWARE_DEVICE_PATH, 0x05, {0, 0, 0, 0}).End();
  auto Hba = std::make_unique<emu::ScsiAdapter>(P, Config);
  Hba->AddTarget(Disk(1, "S"));
  return Hba;
}

// A plain TEST, because it needs two platforms of its own: one to learn the number of the call and
// one to fail it. Both are built by ChildAdapter, since the number carries over only if the two
// loads make the same calls.
TEST(ScsiControllerPath, MarksTheControllerUnreachableWhenThePciHandleRefusesPciIo) {
  // A dry run finds the HandleProtocol on the handle LocateDevicePath found:
  // the last one before the configuration read.
  uint64_t PciHandleCall = 0;
  {
    emu::Platform Dry;
    auto Hba = ChildAdapter(Dry);
    ASSERT_EQ(EFI_SUCCESS, Dry.LoadDriver(DRAVIK_MODULE, "DravikDriverEntry", "Dravik"));
    const auto &Trace = Dry.CallTrace();
    auto Read = std::find(Trace.begin(), Trace.end(), "PciIo.Pci.Read");
    ASSERT_NE(Trace.end(), Read);
    // A reverse iterator made from Read starts at the call before it, so the search runs backwards
    // from the configuration read. In this direction std::next(Found) is the call made just before
    // the HandleProtocol, which has to be LocateDevicePath.
    auto Found = std::find(std::make_reverse_iterator(Read), Trace.rend(), "HandleProtocol");
    ASSERT_NE(Trace.rend(), Found);
    ASSERT_EQ("LocateDevicePath", *std::next(Found));
    // The distance to rend() is the position in the trace counted from 1: for the third call it is
    // 3.
    PciHandleCall = static_cast<uint64_t>(Trace.rend() - Found);
  }
  emu::Platform P;
  auto Hba = ChildAdapter(P);
  P.FailCallNumber(PciHandleCall);
  ASSERT_EQ(EFI_SUCCESS, P.LoadDriver(DRAVIK_MODULE, "DravikDriverEntry", "Dravik"));
  // One message comes from the adapter's own handle, which has no PCI I/O, and the other from the
  // handle found along the path, whose HandleProtocol was made to fail.
  EXPECT_EQ(2u, CountLogged(P, "Handle Protocol EfiPciIoProtocol Error!\r\n"));
  const HddInfoProtocol *Info = Published(P);
  ASSERT_NE(nullptr, Info);
  ASSERT_NE(nullptr, Info->ScsiDiskTable);
  EXPECT_EQ(CONTROLLER_INDEX_UNREACHABLE, Val(Info->ScsiDiskTable->Entries[0].ControllerIndex));
  EXPECT_EQ(0u, Hba->Pci()->ConfigReads());
  for (const auto &R : Info->ControllerTable->Records) EXPECT_EQ(0u, Val(R.Count));
}

}  // namespace
}  // namespace disktest
