// SPDX-License-Identifier: BSD-2-Clause-Patent
// What an emulated target answers: standard INQUIRY, VPD pages 00h, 80h and
// B1h (SPC), READ CAPACITY (10) and (16) (SBC), CHECK CONDITION otherwise.
#include <algorithm>
#include <cstring>
#include <optional>

#include "Emulator/ScsiAdapter.h"

namespace emu {

namespace {

constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kInvalidOpcode = 0x20;     // ASC: invalid command operation code
constexpr uint8_t kInvalidFieldInCdb = 0x24;  // ASC: invalid field in CDB

// Carries either data or a sense key with its ASC from the command decoders to Execute, which
// turns it into packet fields. A sense key of 0 means the command succeeded.
struct Answer {
  std::vector<uint8_t> Data;  // empty with Sense set: CHECK CONDITION
  uint8_t SenseKey = 0;
  uint8_t Asc = 0;
  // Upper limit on the bytes sent. It must be set for each successful answer, since 0 lets no byte
  // through.
  uint32_t AllocationLength = 0;
  bool Failed() const { return SenseKey != 0; }
};

Answer Reject(uint8_t Asc) {
  Answer A;
  A.SenseKey = kIllegalRequest;
  A.Asc = Asc;
  return A;
}

// Text longer than the field is cut and shorter text is padded: "ABC" in width 4 with a space
// gives "ABC ". Data must already reach to Offset + Width.
void PutText(std::vector<uint8_t> &Data, size_t Offset, size_t Width, const std::string &Text, uint8_t Pad) {
  for (size_t I = 0; I < Width; ++I) Data[Offset + I] = I < Text.size() ? static_cast<uint8_t>(Text[I]) : Pad;
}

// Most significant byte first, as SCSI fields are: 512 in 4 bytes is 00 00 02 00.
void PutBe(std::vector<uint8_t> &Data, size_t Offset, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I) Data[Offset + I] = static_cast<uint8_t>(Value >> (8 * (Bytes - 1 - I)));
}

// The qualifier takes the top 3 bits and the device type the low 5: qualifier 1 with type 0x0C
// gives 0x2C.
uint8_t PeripheralByte(const ScsiTargetConfig &T) {
  return static_cast<uint8_t>((T.Qualifier << 5) | (T.DeviceType & 0x1F));
}

// Direct-access and reduced-block-command devices have a capacity.
bool IsBlockDevice(const ScsiTargetConfig &T) { return T.DeviceType == 0x00 || T.DeviceType == 0x0E; }

Answer StandardInquiry(const ScsiTargetConfig &T) {
  Answer A;
  A.Data.assign(96, 0);
  A.Data[0] = PeripheralByte(T);
  A.Data[2] = T.Version;
  A.Data[3] = 0x12;  // HISUP, response data format 2
  // Additional length, which counts the bytes after byte 4: 96 - 5 = 91.
  A.Data[4] = static_cast<uint8_t>(A.Data.size() - 5);
  PutText(A.Data, 8, 8, T.Vendor, ' ');
  PutText(A.Data, 16, 16, T.Product, ' ');
  PutText(A.Data, 32, 4, T.Revision, ' ');
  // The serial is padded with zeros, unlike the space-padded text fields before it.
  PutText(A.Data, 36, 20, T.Serial, 0);
  return A;
}

// Each case sizes and fills the page body; the common 4-byte header is written after the switch,
// once the final size is known.
Answer VpdPage(const ScsiTargetConfig &T, uint8_t Page) {
  const bool HasB1 = IsBlockDevice(T) && T.BlockCharacteristics;
  Answer A;
  switch (Page) {
    case 0x00: {
      std::vector<uint8_t> Pages = {0x00, 0x80};
      // The list and the B1h case below test the same HasB1, so the page is listed exactly when it
      // can be read.
      if (HasB1) Pages.push_back(0xB1);
      A.Data.assign(4 + Pages.size(), 0);
      std::copy(Pages.begin(), Pages.end(), A.Data.begin() + 4);
      break;
    }
    case 0x80:
      // The serial keeps its own length: "ABC" makes a 7-byte page, and an empty serial leaves
      // just the header.
      A.Data.assign(4 + T.Serial.size(), 0);
      std::copy(T.Serial.begin(), T.Serial.end(), A.Data.begin() + 4);
      break;
    case 0xB1:
      if (!HasB1) return Reject(kInvalidFieldInCdb);
      A.Data.assign(64, 0);
      PutBe(A.Data, 4, T.RotationRate, 2);
      A.Data[7] = T.FormFactor & 0x0F;
      break;
    default:
      return Reject(kInvalidFieldInCdb);
  }
  A.Data[0] = PeripheralByte(T);
  A.Data[1] = Page;
  // The page length leaves out the header: the 64-byte B1h page reports 60, and page 00h with
  // three entries reports 3.
  PutBe(A.Data, 2, A.Data.size() - 4, 2);
  return A;
}

Answer ReadCapacity10(const ScsiTargetConfig &T) {
  if (!IsBlockDevice(T)) return Reject(kInvalidOpcode);
  Answer A;
  A.Data.assign(8, 0);
  // The command reports the last block's address, not the count: 1000 blocks give 999. Zero blocks
  // give 0, which keeps the subtraction from wrapping.
  const uint64_t LastLba = T.Blocks == 0 ? 0 : T.Blocks - 1;
  // Too large for the 10-byte answer: all ones, and READ CAPACITY (16) tells.
  PutBe(A.Data, 0, LastLba > 0xFFFFFFFEULL ? 0xFFFFFFFFULL : LastLba, 4);
  PutBe(A.Data, 4, T.BlockLength, 4);
  // This command's CDB has no allocation length, so the whole 8-byte answer is allowed.
  A.AllocationLength = 8;
  return A;
}

Answer ReadCapacity16(const ScsiTargetConfig &T) {
  if (!IsBlockDevice(T)) return Reject(kInvalidOpcode);
  Answer A;
  A.Data.assign(32, 0);
  PutBe(A.Data, 0, T.Blocks == 0 ? 0 : T.Blocks - 1, 8);
  PutBe(A.Data, 8, T.BlockLength, 4);
  return A;
}

// Decodes the CDB into the command and its answer.
Answer Decode(const ScsiTargetConfig &T, const uint8_t *Cdb, uint8_t CdbLength, std::optional<ScsiCommand> *Command) {
  // A command listed in FailingCommands is refused even though the target could answer it.
  auto Fails = [&T](ScsiCommand C) { return T.FailingCommands.count(C) != 0; };
  switch (Cdb[0]) {
    case 0x12: {  // INQUIRY
      if (CdbLength < 6) return Reject(kInvalidFieldInCdb);
      const bool Evpd = (Cdb[1] & 0x01) != 0;
      const uint8_t Page = Cdb[2];
      Answer A;
      if (!Evpd) {
        // A page code has meaning only with the EVPD bit set.
        if (Page != 0) return Reject(kInvalidFieldInCdb);
        *Command = ScsiCommand::StandardInquiry;
        if (Fails(ScsiCommand::StandardInquiry)) return Reject(kInvalidFieldInCdb);
        A = StandardInquiry(T);
      } else {
        // Any page other than 00h and 80h is labelled block characteristics at first; VpdPage
        // rejects those that are not B1h.
        const ScsiCommand C = Page == 0x00   ? ScsiCommand::VpdSupportedPages
                              : Page == 0x80 ? ScsiCommand::VpdUnitSerial
                                             : ScsiCommand::VpdBlockCharacteristics;
        *Command = C;
        // Limited to the three known pages, so the failure setting for B1h is not consulted for an
        // unrelated page.
        if ((Page == 0x00 || Page == 0x80 || Page == 0xB1) && Fails(C)) return Reject(kInvalidFieldInCdb);
        A = VpdPage(T, Page);
      }
      // CDB bytes 3 and 4, high byte first: 01 00 allows 256 bytes.
      A.AllocationLength = (uint32_t(Cdb[3]) << 8) | Cdb[4];
      return A;
    }
    case 0x25:  // READ CAPACITY (10)
      if (CdbLength < 10) return Reject(kInvalidFieldInCdb);
      *Command = ScsiCommand::ReadCapacity10;
      if (Fails(ScsiCommand::ReadCapacity10)) return Reject(kInvalidFieldInCdb);
      return ReadCapacity10(T);
    case 0x9E: {  // SERVICE ACTION IN (16)
      // The length test comes first because the allocation length is read from bytes 10 to 13. The
      // low 5 bits of byte 1 select the service action, and 0x10 is READ CAPACITY (16).
      if (CdbLength < 16 || (Cdb[1] & 0x1F) != 0x10) return Reject(kInvalidFieldInCdb);
      *Command = ScsiCommand::ReadCapacity16;
      if (Fails(ScsiCommand::ReadCapacity16)) return Reject(kInvalidFieldInCdb);
      Answer A = ReadCapacity16(T);
      A.AllocationLength = (uint32_t(Cdb[10]) << 24) | (uint32_t(Cdb[11]) << 16) | (uint32_t(Cdb[12]) << 8) | Cdb[13];
      return A;
    }
    default:
      return Reject(kInvalidOpcode);
  }
}

// The answer, cut to the target's short length for that command if it has one.
Answer Respond(const ScsiTargetConfig &T, const uint8_t *Cdb, uint8_t CdbLength) {
  std::optional<ScsiCommand> Command;
  Answer A = Decode(T, Cdb, CdbLength, &Command);
  if (A.Failed() || !Command) return A;
  auto Short = T.ShortAnswers.find(*Command);
  // Only ever shortens. Length fields inside the data keep their values: an INQUIRY answer cut to
  // 36 bytes still says 91 in byte 4.
  if (Short != T.ShortAnswers.end() && A.Data.size() > Short->second) A.Data.resize(Short->second);
  return A;
}

}  // namespace

// PassThruFn must have checked the packet first: a non-empty CDB, and a buffer wherever a transfer
// length is not 0.
EFI_STATUS ScsiAdapter::Execute(const ScsiTargetConfig &Target, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet) {
  const auto *Cdb = static_cast<const uint8_t *>(Packet->Cdb);
  Answer A = Respond(Target, Cdb, Packet->CdbLength);
  Packet->HostAdapterStatus = 0;
  Packet->OutTransferLength = 0;
  if (A.Failed()) {
    Packet->TargetStatus = kCheckCondition;
    Packet->InTransferLength = 0;
    // Fixed-format sense data when the caller gave room for it.
    if (Packet->SenseData != nullptr && Packet->SenseDataLength >= 18) {
      // The sense key is in byte 2 and the ASC in byte 12. The 10 in byte 7 counts the bytes after
      // it: 18 - 8.
      uint8_t Sense[18] = {0x70, 0, A.SenseKey, 0, 0, 0, 0, 10, 0, 0, 0, 0, A.Asc, 0, 0, 0, 0, 0};
      std::memcpy(Packet->SenseData, Sense, sizeof Sense);
      Packet->SenseDataLength = sizeof Sense;
    } else {
      Packet->SenseDataLength = 0;
    }
    return EFI_DEVICE_ERROR;
  }
  // The commands answered here all send data to the host, so only the read direction fits them.
  if (Packet->DataDirection != EFI_EXT_SCSI_DATA_DIRECTION_READ) return EFI_INVALID_PARAMETER;
  // The device sends at most what the CDB allows; the adapter moves at most
  // what the buffer holds.
  size_t Length = std::min<size_t>(A.Data.size(), A.AllocationLength);
  // The smallest of the three sizes wins: 96 bytes of INQUIRY data, an allocation length of 36 and
  // a 64-byte buffer move 36 bytes.
  Length = std::min<size_t>(Length, Packet->InTransferLength);
  // A zero length may come with a null InDataBuffer, which must not reach memcpy.
  if (Length != 0) std::memcpy(Packet->InDataBuffer, A.Data.data(), Length);
  Packet->InTransferLength = static_cast<UINT32>(Length);
  Packet->TargetStatus = kGood;
  Packet->SenseDataLength = 0;
  return EFI_SUCCESS;
}

}  // namespace emu
