// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_TCG2_PROTOCOL of the TCG EFI Protocol Specification (TPM 2.0 family).
#pragma once
#include "Uefi/UefiBaseType.h"

// Declares the interface between boot-time code and a TPM 2.0 device. A caller asks GetCapability
// whether a TPM is present and which hash banks it has, then measures data with
// HashLogExtendEvent, or sends raw TPM commands with SubmitCommand. The capability record keeps
// natural alignment while the event records are packed, so the two groups must not share one
// packing setting.
struct EFI_TCG2_PROTOCOL;

struct EFI_TCG2_VERSION {
  UINT8 Major;
  UINT8 Minor;
};

typedef UINT32 EFI_TCG2_EVENT_LOG_BITMAP;
typedef UINT32 EFI_TCG2_EVENT_LOG_FORMAT;
typedef UINT32 EFI_TCG2_EVENT_ALGORITHM_BITMAP;

// Bits in SupportedEventLogs, where 0x3 means both formats, but GetEventLog takes one of them per
// call.
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x00000001;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

// Bitmap positions, not TPM algorithm identifiers: SHA-256 is 0x2 here but 0x000B inside a TPM
// command. A value of 0x3 means SHA-1 and SHA-256.
constexpr EFI_TCG2_EVENT_ALGORITHM_BITMAP EFI_TCG2_BOOT_HASH_ALG_SHA1 = 0x00000001;
constexpr EFI_TCG2_EVENT_ALGORITHM_BITMAP EFI_TCG2_BOOT_HASH_ALG_SHA256 = 0x00000002;
constexpr EFI_TCG2_EVENT_ALGORITHM_BITMAP EFI_TCG2_BOOT_HASH_ALG_SHA384 = 0x00000004;
constexpr EFI_TCG2_EVENT_ALGORITHM_BITMAP EFI_TCG2_BOOT_HASH_ALG_SHA512 = 0x00000008;
constexpr EFI_TCG2_EVENT_ALGORITHM_BITMAP EFI_TCG2_BOOT_HASH_ALG_SM3_256 = 0x00000010;

// Not packed: the protocol defines it in its naturally aligned form, 36 bytes.
struct EFI_TCG2_BOOT_SERVICE_CAPABILITY {
  // Set by the caller to the size of its record before GetCapability, so the callee knows how much
  // it may fill.
  UINT8 Size;
  EFI_TCG2_VERSION StructureVersion;
  EFI_TCG2_VERSION ProtocolVersion;
  // The algorithms the firmware supports; ActivePcrBanks below tells which banks are in use now.
  EFI_TCG2_EVENT_ALGORITHM_BITMAP HashAlgorithmBitmap;
  EFI_TCG2_EVENT_LOG_BITMAP SupportedEventLogs;
  BOOLEAN TPMPresentFlag;
  UINT16 MaxCommandSize;
  UINT16 MaxResponseSize;
  UINT32 ManufacturerID;
  UINT32 NumberOfPCRBanks;
  EFI_TCG2_EVENT_ALGORITHM_BITMAP ActivePcrBanks;
};
// Size and the two versions end at byte 5, so the 4-byte bitmap moves up to 8.
CHECK_OFFSET(EFI_TCG2_BOOT_SERVICE_CAPABILITY, HashAlgorithmBitmap, 8);
// TPMPresentFlag is byte 16; one padding byte aligns the UINT16 at 18.
CHECK_OFFSET(EFI_TCG2_BOOT_SERVICE_CAPABILITY, MaxCommandSize, 18);
// MaxResponseSize ends at 22, and two padding bytes follow.
CHECK_OFFSET(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ManufacturerID, 24);
CHECK_SIZE(EFI_TCG2_BOOT_SERVICE_CAPABILITY, 36);

#pragma pack(push, 1)
struct EFI_TCG2_EVENT_HEADER {
  UINT32 HeaderSize;
  UINT16 HeaderVersion;
  UINT32 PCRIndex;
  UINT32 EventType;
};
// HeaderVersion ends at 6 and PCRIndex follows at once; natural alignment would give 16 bytes
// instead of 14.
CHECK_SIZE(EFI_TCG2_EVENT_HEADER, 14);

struct EFI_TCG2_EVENT {
  // Counts the whole event including this field: 18 bytes before Event plus 10 bytes of data give
  // 28.
  UINT32 Size;
  EFI_TCG2_EVENT_HEADER Header;
  // Stands for a variable number of bytes. sizeof the record is 19, so compute sizes from the
  // offset of Event, which is 18.
  UINT8 Event[1];
};
CHECK_OFFSET(EFI_TCG2_EVENT, Event, 18);
#pragma pack(pop)

constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;
// Extends the PCR without adding a log entry.
constexpr UINT64 EFI_TCG2_EXTEND_ONLY = 0x0000000000000001ULL;
// Tells the callee that the data is a PE image, to be hashed by the Authenticode rules rather than
// as flat bytes.
constexpr UINT64 PE_COFF_IMAGE = 0x0000000000000010ULL;

typedef EFI_STATUS(EFIAPI *EFI_TCG2_GET_CAPABILITY)(IN EFI_TCG2_PROTOCOL *This,
                                                    IN OUT EFI_TCG2_BOOT_SERVICE_CAPABILITY *ProtocolCapability);
// EventLogLastEntry receives the start of the last entry, not the end of the log, so a reader must
// still parse that entry.
typedef EFI_STATUS(EFIAPI *EFI_TCG2_GET_EVENT_LOG)(IN EFI_TCG2_PROTOCOL *This,
                                                   IN EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                                   OUT EFI_PHYSICAL_ADDRESS *EventLogLocation,
                                                   OUT EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
                                                   OUT BOOLEAN *EventLogTruncated);
typedef EFI_STATUS(EFIAPI *EFI_TCG2_HASH_LOG_EXTEND_EVENT)(IN EFI_TCG2_PROTOCOL *This, IN UINT64 Flags,
                                                           IN EFI_PHYSICAL_ADDRESS DataToHash,
                                                           IN UINT64 DataToHashLen, IN EFI_TCG2_EVENT *EfiTcgEvent);
typedef EFI_STATUS(EFIAPI *EFI_TCG2_SUBMIT_COMMAND)(IN EFI_TCG2_PROTOCOL *This, IN UINT32 InputParameterBlockSize,
                                                    IN UINT8 *InputParameterBlock,
                                                    IN UINT32 OutputParameterBlockSize,
                                                    IN UINT8 *OutputParameterBlock);
typedef EFI_STATUS(EFIAPI *EFI_TCG2_GET_ACTIVE_PCR_BANKS)(IN EFI_TCG2_PROTOCOL *This, OUT UINT32 *ActivePcrBanks);
// A change of banks is a request that takes effect across a restart; the function type below reads
// its outcome afterwards.
typedef EFI_STATUS(EFIAPI *EFI_TCG2_SET_ACTIVE_PCR_BANKS)(IN EFI_TCG2_PROTOCOL *This, IN UINT32 ActivePcrBanks);
typedef EFI_STATUS(EFIAPI *EFI_TCG2_GET_RESULT_OF_SET_ACTIVE_PCR_BANKS)(IN EFI_TCG2_PROTOCOL *This,
                                                                        OUT UINT32 *OperationPresent,
                                                                        OUT UINT32 *Response);

// The order of the slots is the interface: SubmitCommand is the fourth pointer, at offset 24.
struct EFI_TCG2_PROTOCOL {
  EFI_TCG2_GET_CAPABILITY GetCapability;
  EFI_TCG2_GET_EVENT_LOG GetEventLog;
  EFI_TCG2_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;
  EFI_TCG2_SUBMIT_COMMAND SubmitCommand;
  EFI_TCG2_GET_ACTIVE_PCR_BANKS GetActivePcrBanks;
  EFI_TCG2_SET_ACTIVE_PCR_BANKS SetActivePcrBanks;
  EFI_TCG2_GET_RESULT_OF_SET_ACTIVE_PCR_BANKS GetResultOfSetActivePcrBanks;
};

// The published EFI_TCG2_PROTOCOL GUID (formerly EFI_TREE_PROTOCOL).
inline EFI_GUID gEfiTrEEProtocolGuid = {0x607F766C, 0x7455, 0x42BE, {0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F}};
