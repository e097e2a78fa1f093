// SPDX-License-Identifier: BSD-2-Clause-Patent
// Extended SCSI Pass Thru protocol.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "Protocol/DevicePath.h"

// Declares the interface for sending raw SCSI commands through a host adapter. A caller finds
// devices with the GetNext functions, then fills a request packet and hands it to PassThru with
// the target and LUN. Results come back in that same packet as well as in the returned status.
// Targets are byte arrays of this size rather than integers, so they travel by pointer.
constexpr UINTN TARGET_MAX_BYTES = 0x10;

// Bits that combine in Mode->Attributes: 0x5 means physical and non-blocking.
constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL = 0x0001;
constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL = 0x0002;
constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_NONBLOCKIO = 0x0004;

// Plain values, not bits: READ | WRITE gives 1, which is WRITE, so a two-way transfer needs the
// separate value 2.
constexpr UINT8 EFI_EXT_SCSI_DATA_DIRECTION_READ = 0;
constexpr UINT8 EFI_EXT_SCSI_DATA_DIRECTION_WRITE = 1;
constexpr UINT8 EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL = 2;

struct EFI_EXT_SCSI_PASS_THRU_MODE {
  UINT32 AdapterId;
  UINT32 Attributes;
  UINT32 IoAlign;
};

struct EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET {
  // In units of 100 ns, so 10,000,000 is one second; 0 waits without limit.
  UINT64 Timeout;
  VOID *InDataBuffer;
  VOID *OutDataBuffer;
  VOID *SenseData;
  VOID *Cdb;
  // Both lengths are in bytes and are updated by the call to the amount transferred, so set them
  // again before reusing a packet.
  UINT32 InTransferLength;
  UINT32 OutTransferLength;
  UINT8 CdbLength;
  UINT8 DataDirection;
  UINT8 HostAdapterStatus;
  // The SCSI status byte from the device. A successful return from PassThru does not by itself
  // mean the command succeeded, so check this and HostAdapterStatus too.
  UINT8 TargetStatus;
  // Going in, the room at SenseData; coming out, the sense bytes written.
  UINT8 SenseDataLength;
};
// Timeout takes 8 bytes and the four pointers 32, which gives 40; the two lengths then put
// CdbLength at 48.
CHECK_OFFSET(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET, InTransferLength, 40);
CHECK_OFFSET(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET, CdbLength, 48);

struct EFI_EXT_SCSI_PASS_THRU_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_PASSTHRU)(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, IN UINT8 *Target,
                                                             IN UINT64 Lun,
                                                             IN OUT EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet,
                                                             IN EFI_EVENT Event OPTIONAL);
// Target is a pointer to a pointer here, but a plain pointer in PassThru: keep the id in an array,
// point a variable at it and pass that variable's address.
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET_LUN)(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                                        IN OUT UINT8 **Target, IN OUT UINT64 *Lun);
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_BUILD_DEVICE_PATH)(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                                      IN UINT8 *Target, IN UINT64 Lun,
                                                                      OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath);
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_GET_TARGET_LUN)(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                                   IN EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                                   OUT UINT8 **Target, OUT UINT64 *Lun);
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_RESET_CHANNEL)(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_RESET_TARGET_LUN)(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                                     IN UINT8 *Target, IN UINT64 Lun);
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET)(IN EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                                    IN OUT UINT8 **Target);

struct EFI_EXT_SCSI_PASS_THRU_PROTOCOL {
  // Callers reach each function by its slot, so the member order is part of the interface:
  // PassThru sits at offset 8.
  EFI_EXT_SCSI_PASS_THRU_MODE *Mode;
  EFI_EXT_SCSI_PASS_THRU_PASSTHRU PassThru;
  EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET_LUN GetNextTargetLun;
  EFI_EXT_SCSI_PASS_THRU_BUILD_DEVICE_PATH BuildDevicePath;
  EFI_EXT_SCSI_PASS_THRU_GET_TARGET_LUN GetTargetLun;
  EFI_EXT_SCSI_PASS_THRU_RESET_CHANNEL ResetChannel;
  EFI_EXT_SCSI_PASS_THRU_RESET_TARGET_LUN ResetTargetLun;
  EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET GetNextTarget;
};

inline EFI_GUID gEfiExtScsiPassThruProtocolGuid = {0x143B7632, 0xB81B, 0x4CB7, {0xAB, 0xD3, 0xB6, 0x25, 0xA5, 0xB9, 0xBF, 0xFE}};
