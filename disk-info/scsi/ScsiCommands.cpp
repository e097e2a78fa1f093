// SPDX-License-Identifier: BSD-2-Clause-Patent
// SCSI command blocks and the pass-through request that carries them.
#include "scsi/ScsiCommands.h"

#include "Library/BaseMemoryLib.h"
#include "Library/ByteStream.h"

// Builds INQUIRY and READ CAPACITY command blocks and sends each through ScsiPassThruRead, which
// wraps it in a data-in packet. The commands share the caller's buffer, so each answer replaces
// the one before it and must be used before the next command is sent.
EFI_STATUS ScsiPassThruRead(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, OUT VOID *Buffer, IN UINT32 Length,
                            IN UINT8 CdbLength, IN UINT8 *Target, IN UINT64 Lun, IN UINT8 *Cdb) {
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet;
  // Fields not set below stay zero, so no sense buffer is supplied.
  ZeroMem(&Packet, sizeof Packet);
  Packet.Timeout = SCSI_COMMAND_TIMEOUT;
  Packet.InDataBuffer = Buffer;
  Packet.Cdb = Cdb;
  Packet.InTransferLength = Length;
  Packet.CdbLength = CdbLength;
  Packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
  // The NULL event makes the call blocking, so the packet and command block on the stack outlive
  // the transfer.
  return PassThru->PassThru(PassThru, Target, Lun, &Packet, NULL);
}

EFI_STATUS InquiryDeviceStdData(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, IN UINT8 *Target, IN UINT64 Lun,
                                OUT UINT8 *Buffer) {
  UINT8 Cdb[6] = {0x12, 0x00, 0x00, 0x00, SCSI_COMMAND_BUFFER_SIZE, 0x00};
  ZeroMem(Buffer, SCSI_COMMAND_BUFFER_SIZE);
  return ScsiPassThruRead(PassThru, Buffer, SCSI_COMMAND_BUFFER_SIZE, sizeof Cdb, Target, Lun, Cdb);
}

EFI_STATUS InquiryVpdPage(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, IN UINT8 *Target, IN UINT64 Lun,
                          IN UINT8 PageCode, OUT UINT8 *Buffer) {
  UINT8 Cdb[6] = {0x12, 0x01, PageCode, 0x00, SCSI_COMMAND_BUFFER_SIZE, 0x00};  // EVPD set
  // FillDeviceEntry goes on after a failed page read, so the previous answer must not remain here
  // to be parsed as this page.
  ZeroMem(Buffer, SCSI_COMMAND_BUFFER_SIZE);
  return ScsiPassThruRead(PassThru, Buffer, SCSI_COMMAND_BUFFER_SIZE, sizeof Cdb, Target, Lun, Cdb);
}

EFI_STATUS ReadScsiCapacity(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, IN UINT8 *Target, IN UINT64 Lun,
                            OUT UINT8 *Buffer, OUT UINT64 *Capacity) {
  // One block serves both commands: READ CAPACITY (10) uses its first 10
  // bytes, all zero but the opcode.
  UINT8 Cdb[16];
  ZeroMem(Cdb, sizeof Cdb);
  Cdb[0] = 0x25;
  ZeroMem(Buffer, SCSI_COMMAND_BUFFER_SIZE);
  EFI_STATUS Status = ScsiPassThruRead(PassThru, Buffer, SCSI_COMMAND_BUFFER_SIZE, 10, Target, Lun, Cdb);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT32 LastLba32 = 0;
  UINT32 BlockLength = 0;
  ByteReader Answer10(Buffer, SCSI_COMMAND_BUFFER_SIZE);
  Answer10.U32Be(&LastLba32).U32Be(&BlockLength);
  // Widened to 64 bits so that adding 1 and multiplying by the block length below are not done in
  // 32 bits.
  UINT64 LastLba = LastLba32;

  if (LastLba32 == 0xFFFFFFFF) {
    // Too large for 32 bits: SERVICE ACTION IN (16), READ CAPACITY (16), 32 bytes.
    Cdb[0] = 0x9E;
    Cdb[1] = 0x10;
    // Low byte of the allocation length, which fills bytes 10 to 13 of this command.
    Cdb[13] = 0x20;
    ZeroMem(Buffer, SCSI_COMMAND_BUFFER_SIZE);
    Status = ScsiPassThruRead(PassThru, Buffer, SCSI_COMMAND_BUFFER_SIZE, sizeof Cdb, Target, Lun, Cdb);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT32 High = 0;
    UINT32 Low = 0;
    ByteReader Answer16(Buffer, SCSI_COMMAND_BUFFER_SIZE);
    Answer16.U32Be(&High).U32Be(&Low).U32Be(&BlockLength);
    // The cast must come before the shift. High 1 and Low 0 give 0x100000000, which with 512-byte
    // blocks yields 2048 GiB.
    LastLba = ((UINT64)High << 32) | Low;
  }

  *Capacity = ((LastLba + 1) * BlockLength) >> 30;
  return EFI_SUCCESS;
}
