// SPDX-License-Identifier: BSD-2-Clause-Patent
// The records Corvane keeps in TPM NV storage, byte by byte, as the drivers,
// the host tools and the tests all read them: the reference digests
// (provisioned, read), the current digests (written by every run that can
// read the index), the slot list (provisioned, read when the disk inventory
// changed) and the DiskSlotRecord the slot list's entries are cut from, with
// the attributes the indices must be defined with.
#pragma once
#include "IndustryStandard/Tpm20.h"
#include "Uefi/UefiBaseType.h"

// Corvane's disk inventory: up to 30 DiskSlotRecords, each the SlotKey of a
// disk's position and its serial number.
constexpr UINTN DISK_SLOT_TABLE_RECORDS = 30;
constexpr UINTN DISK_SLOT_SERIAL_LENGTH = 20;
// Bytes 0 to 5 of a record: 'c', controller, 's', slot, 0, 0.
constexpr UINTN SLOT_KEY_SIZE = 6;
constexpr UINT8 SLOT_KEY_CONTROLLER_MARK = 'c';  // byte 0 of a record in use
constexpr UINT8 SLOT_KEY_SLOT_MARK = 's';

#pragma pack(push, 1)
struct DiskSlotRecord {
  UINT8 ControllerMark;  // SLOT_KEY_CONTROLLER_MARK when the record is in use
  UINT8 ControllerNumber;
  UINT8 SlotMark;
  UINT8 SlotNumber;
  UINT8 Reserved[2];
  CHAR8 SerialNumber[DISK_SLOT_SERIAL_LENGTH];  // zero bytes after a shorter serial
  UINT8 Terminator;                             // always 0
};
#pragma pack(pop)
CHECK_SIZE(DiskSlotRecord, 27);
CHECK_OFFSET(DiskSlotRecord, ControllerMark, 0);
CHECK_OFFSET(DiskSlotRecord, ControllerNumber, 1);
CHECK_OFFSET(DiskSlotRecord, SlotMark, 2);
CHECK_OFFSET(DiskSlotRecord, SlotNumber, 3);
CHECK_OFFSET(DiskSlotRecord, Reserved, 4);
CHECK_OFFSET(DiskSlotRecord, SerialNumber, 6);
CHECK_OFFSET(DiskSlotRecord, Terminator, 26);

constexpr UINTN METRIC_DIGEST_SIZE = 32;
constexpr UINTN METRIC_COUNT = 8;

constexpr UINT32 METRIC_REFERENCE_NV_INDEX = 0x01800107;
constexpr UINT32 METRIC_CURRENT_NV_INDEX = 0x01800110;
constexpr UINT32 OEM_TPM_NV2_NV_INDEX = 0x01800108;
// Every record is read and written under the platform hierarchy with the
// empty password.
constexpr UINT32 METRIC_NV_AUTH_HANDLE = TPM_RH_PLATFORM;
// What that needs of the indices: TPMA_NV_PPREAD and TPMA_NV_PPWRITE (without
// them a platform-authorized read or write is refused whatever else is set),
// PLATFORMCREATE as the platform hierarchy requires, AUTHREAD so anyone may
// read a record with the index's own empty authorization, NO_DA so a wrong
// password never counts towards a lockout. No AUTHWRITE (nor OWNERWRITE or
// POLICYWRITE): only the platform writes, or anyone with TPM access could
// copy the current record into the reference and silence the check.
constexpr TPMA_NV METRIC_NV_ATTRIBUTES =
    TPMA_NV_PPWRITE | TPMA_NV_PPREAD | TPMA_NV_AUTHREAD | TPMA_NV_NO_DA | TPMA_NV_PLATFORMCREATE;
static_assert(METRIC_NV_ATTRIBUTES == 0x42050001, "attributes of the run's indices");

#pragma pack(push, 1)

// SHA-256 or SM3 of one measured item, as the hash policy selects.
struct MetricDigest {
  UINT8 Bytes[METRIC_DIGEST_SIZE];
};
CHECK_SIZE(MetricDigest, 32);

// NV index 0x01800107. Digest k sits at 10 + 38 * k; the bytes before each
// digest carry nothing the run reads.
struct MetricReferenceRecord {
  UINT8 Unread0[10];
  MetricDigest SecureBootHash;
  UINT8 Unread1[6];
  MetricDigest PkHash;
  UINT8 Unread2[6];
  MetricDigest KekHash;
  UINT8 Unread3[6];
  MetricDigest DbHash;
  UINT8 Unread4[6];
  MetricDigest DbxHash;
  UINT8 Unread5[6];
  MetricDigest SnHash;
  UINT8 Unread6[6];
  MetricDigest GptHash;
  UINT8 Unread7[6];
  MetricDigest BootOrdersHash;
};
CHECK_SIZE(MetricReferenceRecord, 308);
CHECK_OFFSET(MetricReferenceRecord, SecureBootHash, 10);
CHECK_OFFSET(MetricReferenceRecord, PkHash, 48);
CHECK_OFFSET(MetricReferenceRecord, KekHash, 86);
CHECK_OFFSET(MetricReferenceRecord, DbHash, 124);
CHECK_OFFSET(MetricReferenceRecord, DbxHash, 162);
CHECK_OFFSET(MetricReferenceRecord, SnHash, 200);
CHECK_OFFSET(MetricReferenceRecord, GptHash, 238);
CHECK_OFFSET(MetricReferenceRecord, BootOrdersHash, 276);

// NV index 0x01800110: digest k at 32 * k, no header and no gap.
struct MetricCurrentRecord {
  MetricDigest SecureBootHash;
  MetricDigest PkHash;
  MetricDigest KekHash;
  MetricDigest DbHash;
  MetricDigest DbxHash;
  MetricDigest SnHash;
  MetricDigest GptHash;
  MetricDigest BootOrdersHash;
};
CHECK_SIZE(MetricCurrentRecord, 256);
CHECK_OFFSET(MetricCurrentRecord, SecureBootHash, 0);
CHECK_OFFSET(MetricCurrentRecord, PkHash, 32);
CHECK_OFFSET(MetricCurrentRecord, KekHash, 64);
CHECK_OFFSET(MetricCurrentRecord, DbHash, 96);
CHECK_OFFSET(MetricCurrentRecord, DbxHash, 128);
CHECK_OFFSET(MetricCurrentRecord, SnHash, 160);
CHECK_OFFSET(MetricCurrentRecord, GptHash, 192);
CHECK_OFFSET(MetricCurrentRecord, BootOrdersHash, 224);

constexpr UINTN OEM_TPM_NV2_ENTRIES = 30;
// Byte 3 of a SlotKey: the slot number the change texts print.
constexpr UINTN SLOT_KEY_SLOT_NUMBER = 3;

// One known disk: the SlotKey of its position and its serial number, in the
// form of bytes 0 to 25 of a DiskSlotRecord. A 20-character serial has no
// terminator.
struct SlotEntry {
  UINT8 SlotKey[SLOT_KEY_SIZE];
  CHAR8 SerialNumber[DISK_SLOT_SERIAL_LENGTH];
};
CHECK_SIZE(SlotEntry, 26);
CHECK_OFFSET(SlotEntry, SlotKey, 0);
CHECK_OFFSET(SlotEntry, SerialNumber, 6);

// NV index 0x01800108: the slot list. Only the first Count entries are read.
struct OemTpmNv2 {
  UINT16 Count;
  SlotEntry Entries[OEM_TPM_NV2_ENTRIES];
};
CHECK_SIZE(OemTpmNv2, 782);
CHECK_OFFSET(OemTpmNv2, Count, 0);
CHECK_OFFSET(OemTpmNv2, Entries, 2);
CHECK_OFFSET(OemTpmNv2, Entries[1], 28);

#pragma pack(pop)

// A slot entry and a DiskSlotRecord share their first 26 bytes.
CHECK_OFFSET(DiskSlotRecord, SerialNumber, SLOT_KEY_SIZE);
static_assert(sizeof(MetricReferenceRecord) <= MAX_NV_BUFFER_SIZE && sizeof(OemTpmNv2) <= MAX_NV_BUFFER_SIZE,
              "every record fits one NV command");
