// SPDX-License-Identifier: BSD-2-Clause-Patent
// The emulated storage Dravik is tested against, driven directly: targets
// answer as SPC and SBC define, the adapter lists its target/LUN pairs as
// Extended SCSI Pass Thru defines, and the RAID controller's DCMD refuses
// what it does not understand. A model that answered too much or too kindly
// would let a wrong driver pass.
#include <algorithm>

#include "DiskScenario.h"

namespace disktest {
namespace {

// What one command brought back, with data and sense cut to the lengths the adapter wrote into the
// packet.
struct Reply {
  EFI_STATUS Status;
  std::vector<uint8_t> Data;  // InTransferLength bytes
  uint8_t TargetStatus;
  std::vector<uint8_t> Sense;
};

// Sends one read command to LUN 0 and waits for it, since no event is passed.
Reply Send(emu::ScsiAdapter &Hba, uint8_t Target, std::vector<uint8_t> Cdb, uint32_t Length = 255) {
  // The filler differs from zero, so a byte the target left unwritten does not pass for a zero it
  // answered.
  std::vector<uint8_t> Buffer(Length, 0xEE);
  uint8_t Sense[32] = {};
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet{};
  // In units of 100 ns, so 3 seconds.
  Packet.Timeout = 30000000;
  Packet.InDataBuffer = Buffer.data();
  Packet.InTransferLength = Length;
  Packet.SenseData = Sense;
  Packet.SenseDataLength = sizeof Sense;
  Packet.Cdb = Cdb.data();
  Packet.CdbLength = static_cast<UINT8>(Cdb.size());
  Packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
  emu::ScsiTargetId Id = emu::MakeTargetId(Target);
  Reply R;
  R.Status = Hba.PassThru()->PassThru(Hba.PassThru(), Id.data(), 0, &Packet, nullptr);
  // PassThru overwrites InTransferLength with the number of bytes it moved. The copy relies on
  // that being no more than Length.
  R.Data.assign(Buffer.begin(), Buffer.begin() + Packet.InTransferLength);
  R.TargetStatus = Packet.TargetStatus;
  R.Sense.assign(Sense, Sense + Packet.SenseDataLength);
  return R;
}

// One adapter with a disk at target 1 and an enclosure at target 2, so that the same command can
// be tried on a device that supports it and on one that does not.
class EmulatedScsiTarget : public DravikBoot {
 protected:
  void SetUp() override {
    auto D = Disk(1, "SN-0001");
    D.Vendor = "HGST";
    D.Product = "HUS726T4TALS200";
    D.Revision = "A3Z0";
    // More than 2^32 blocks, which forces the 10-byte and 16-byte capacity commands to answer
    // differently.
    D.Blocks = 7814037168;
    D.RotationRate = 7200;
    D.FormFactor = 2;
    Hba = &AddAdapter(Adapter(0x03));
    Hba->AddTarget(D);
    auto Enclosure = Disk(2, "ENC");
    Enclosure.DeviceType = 0x0D;
    Hba->AddTarget(Enclosure);
  }
  // Points at an adapter owned by the Adapters vector through a unique_ptr, so it stays valid when
  // more adapters are added.
  emu::ScsiAdapter *Hba = nullptr;
};

TEST_F(EmulatedScsiTarget, AnswersStandardInquiryWithinTheAllocationLength) {
  Reply Full = Send(*Hba, 1, {0x12, 0, 0, 0, 0xFF, 0});
  ASSERT_EQ(EFI_SUCCESS, Full.Status);
  ASSERT_EQ(96u, Full.Data.size());
  EXPECT_EQ(0x00, Full.Data[0]);
  EXPECT_EQ(91, Full.Data[4]);  // additional length: n - 4 bytes follow byte 4
  // Vendor, product and revision fill fixed widths of 8, 16 and 4 bytes padded with blanks, 28 in
  // all from byte 8.
  EXPECT_EQ("HGST    HUS726T4TALS200 A3Z0", std::string(Full.Data.begin() + 8, Full.Data.begin() + 36));
  EXPECT_EQ(Padded("SN-0001", 20), std::string(Full.Data.begin() + 36, Full.Data.begin() + 56));
  // The CDB's allocation length and the buffer's length both bound the answer.
  EXPECT_EQ(std::vector<uint8_t>(Full.Data.begin(), Full.Data.begin() + 36),
            Send(*Hba, 1, {0x12, 0, 0, 0, 36, 0}).Data);
  // The CDB allows 0x56 = 86 bytes but the buffer takes 20, and the smaller limit wins.
  EXPECT_EQ(std::vector<uint8_t>(Full.Data.begin(), Full.Data.begin() + 20),
            Send(*Hba, 1, {0x12, 0, 0, 0, 0x56, 0}, 20).Data);
}

// What each command gives back, per target kind.
struct CommandCase {
  const char *Name;
  uint8_t Target;
  std::vector<uint8_t> Cdb;
  EFI_STATUS Status;
  std::vector<uint8_t> Head;  // leading answer bytes, or the sense key and ASC on failure
};
void PrintTo(const CommandCase &C, std::ostream *Os) { *Os << C.Name; }

// The fixture already derives from the googletest base class, so the parameter comes in through
// the interface alone; TestWithParam would bring in that base a second time.
class EmulatedScsiCommand : public EmulatedScsiTarget, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(EmulatedScsiCommand, AnswersAsTheCommandSetsDefine) {
  const CommandCase &C = GetParam();
  Reply R = Send(*Hba, C.Target, C.Cdb);
  // Stops on a wrong status, since the status decides whether Head means data or sense.
  ASSERT_EQ(C.Status, R.Status);
  if (EFI_ERROR(C.Status)) {
    EXPECT_EQ(0x02, R.TargetStatus);  // CHECK CONDITION
    EXPECT_TRUE(R.Data.empty());
    ASSERT_EQ(18u, R.Sense.size());
    EXPECT_EQ(0x70, R.Sense[0]);
    // In fixed-format sense data, byte 2 holds the sense key and byte 12 the additional code. Key
    // 5 is an illegal request, with 0x20 for an unknown opcode and 0x24 for a bad field in the
    // CDB.
    EXPECT_EQ(C.Head, std::vector<uint8_t>({R.Sense[2], R.Sense[12]}));
  } else {
    EXPECT_EQ(0x00, R.TargetStatus);
    ASSERT_LE(C.Head.size(), R.Data.size());
    EXPECT_EQ(C.Head, std::vector<uint8_t>(R.Data.begin(), R.Data.begin() + C.Head.size()));
  }
}

// Worked answers for the disk: the rotation rate 7200 is 0x1C20 and the form factor 2 follows two
// bytes later. The last LBA is 7814037168 - 1 = 0x1D1C0BEAF, which READ CAPACITY(16) returns whole
// and READ CAPACITY(10) replaces by FFFFFFFF. The block length 0x200 is 512 in both.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmulatedScsiCommand,
    ::testing::Values(
        CommandCase{"SupportedPagesListB1", 1, {0x12, 1, 0x00, 0, 0xFF, 0}, EFI_SUCCESS, {0, 0, 0, 3, 0x00, 0x80, 0xB1}},
        CommandCase{"BlockCharacteristics", 1, {0x12, 1, 0xB1, 0, 0xFF, 0}, EFI_SUCCESS,
                    {0, 0xB1, 0x00, 0x3C, 0x1C, 0x20, 0x00, 0x02}},
        // 7814037168 blocks: last LBA too large for 32 bits.
        CommandCase{"ReadCapacity10Saturates", 1, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, EFI_SUCCESS,
                    {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0}},
        CommandCase{"ReadCapacity16",
                    1,
                    {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0},
                    EFI_SUCCESS,
                    {0, 0, 0, 0x01, 0xD1, 0xC0, 0xBE, 0xAF, 0, 0, 0x02, 0}},
        CommandCase{"EnclosureListsNoB1", 2, {0x12, 1, 0x00, 0, 0xFF, 0}, EFI_SUCCESS, {0x0D, 0, 0, 2, 0x00, 0x80}},
        CommandCase{"EnclosureRefusesB1", 2, {0x12, 1, 0xB1, 0, 0xFF, 0}, EFI_DEVICE_ERROR, {0x05, 0x24}},
        CommandCase{"EnclosureHasNoCapacity", 2, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, EFI_DEVICE_ERROR, {0x05, 0x20}},
        CommandCase{"PageCodeWithoutEvpd", 1, {0x12, 0, 0xB1, 0, 0xFF, 0}, EFI_DEVICE_ERROR, {0x05, 0x24}},
        CommandCase{"UnknownPage", 1, {0x12, 1, 0x83, 0, 0xFF, 0}, EFI_DEVICE_ERROR, {0x05, 0x24}},
        CommandCase{"UnknownOpcode", 1, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, EFI_DEVICE_ERROR, {0x05, 0x20}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(EmulatedScsiTarget, TimesOutAnAbsentTarget) {
  Reply R = Send(*Hba, 9, {0x12, 0, 0, 0, 0x56, 0});
  EXPECT_EQ(EFI_TIMEOUT, R.Status);
  // Empty only if the adapter set the transfer length to 0; otherwise the filler bytes would
  // appear here.
  EXPECT_TRUE(R.Data.empty());
}

TEST_F(EmulatedScsiTarget, ListsItsPairsInOrderThenEnds) {
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL *Pt = Hba->PassThru();
  emu::ScsiTargetId Id;
  // An ID of all 0xFF bytes asks for the first pair.
  Id.fill(0xFF);
  UINT8 *Target = Id.data();
  UINT64 Lun = 0;
  // Id is both input and output: each call reads the previous pair from it and writes the next one
  // over it, so the order of these calls matters.
  ASSERT_EQ(EFI_SUCCESS, Pt->GetNextTargetLun(Pt, &Target, &Lun));
  EXPECT_EQ(emu::MakeTargetId(1), Id);
  ASSERT_EQ(EFI_SUCCESS, Pt->GetNextTargetLun(Pt, &Target, &Lun));
  EXPECT_EQ(emu::MakeTargetId(2), Id);
  EXPECT_EQ(EFI_NOT_FOUND, Pt->GetNextTargetLun(Pt, &Target, &Lun));
  // A pair the adapter never returned is not a place to continue from.
  Id = emu::MakeTargetId(7);
  EXPECT_EQ(EFI_INVALID_PARAMETER, Pt->GetNextTargetLun(Pt, &Target, &Lun));
  EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  // Id still names target 7, which has no device to build a path for.
  EXPECT_EQ(EFI_NOT_FOUND, Pt->BuildDevicePath(Pt, Id.data(), 0, &Node));
}

// One request to the RAID controller and the status it must get. The cases other than SlotQuery
// each change one value of that good request.
struct DcmdCase {
  const char *Name;
  uint32_t Opcode;
  uint64_t ReplyLength;
  uint8_t Target;
  EFI_STATUS Status;
};
void PrintTo(const DcmdCase &C, std::ostream *Os) { *Os << C.Name; }

class EmulatedDcmd : public ::testing::TestWithParam<DcmdCase> {
 protected:
  emu::Platform P;
};

TEST_P(EmulatedDcmd, AnswersOnlyAWellFormedSlotQuery) {
  const DcmdCase &C = GetParam();
  emu::DcmdController Raid(P);
  Raid.SetSlot(4, 17);
  // A 256-byte head followed by a reply area of 512 bytes.
  std::array<uint8_t, 768> Packet{};
  std::memcpy(Packet.data(), &C.Opcode, 4);
  // Copied with memcpy because offset 12 is not aligned for a 64-bit value.
  std::memcpy(Packet.data() + 12, &C.ReplyLength, 8);
  Packet[20] = C.Target;
  EXPECT_EQ(C.Status, Raid.Protocol()->PassThru(Raid.Protocol(), Packet.data(), nullptr));
  // The slot is byte 258 of the reply area, so a reply length of 258 ends just short of it. On
  // failure the byte must keep its initial 0, which shows that a refused request wrote no slot.
  EXPECT_EQ(EFI_ERROR(C.Status) ? 0 : 17, Packet[256 + 258]);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmulatedDcmd,
                         ::testing::Values(DcmdCase{"SlotQuery", 0x02020000, 512, 4, EFI_SUCCESS},
                                           DcmdCase{"OtherOpcode", 0x02010000, 512, 4, EFI_UNSUPPORTED},
                                           DcmdCase{"ReplyAreaTooShort", 0x02020000, 258, 4, EFI_BUFFER_TOO_SMALL},
                                           DcmdCase{"NoDiskAtTarget", 0x02020000, 512, 5, EFI_NOT_FOUND}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace disktest
