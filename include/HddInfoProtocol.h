// SPDX-License-Identifier: BSD-2-Clause-Patent
// The disk-information protocol that Dravik publishes and Corvane reads: one
// interface of three table addresses, and the byte-exact layouts behind them.
// Both driver images compile this header; nothing else crosses between them,
// so every record is packed and checked against its fixed size and offsets.
#pragma once
#include "Uefi/UefiBaseType.h"

inline EFI_GUID gOemGetHddInfoProtocolGuid = {0x023EA288, 0xE8D9, 0x4878, {0xB6, 0x9D, 0x63, 0x72, 0x53, 0x04, 0xC1, 0xE3}};

constexpr UINTN DISK_TABLE_ENTRIES = 256;
constexpr UINTN CONTROLLER_RECORD_COUNT = 7;

// ControllerIndex of a SCSI entry whose adapter's PCI I/O could not be reached.
constexpr UINT32 CONTROLLER_INDEX_UNREACHABLE = 0xFF;
// AdapterFlag of an entry that describes the SCSI adapter itself.
constexpr UINT8 ADAPTER_FLAG_ADAPTER = 0xFF;

// ControllerTable record numbers (the value of ControllerIndex/ControllerType).
constexpr UINT32 CONTROLLER_RECORD_UNKNOWN = 0;
constexpr UINT32 CONTROLLER_RECORD_LSI = 2;
constexpr UINT32 CONTROLLER_RECORD_PMC = 3;
constexpr UINT32 CONTROLLER_RECORD_SATA = 4;

#pragma pack(push, 1)

struct DiskEntry {
  UINT32 ControllerIndex;
  UINT16 RotationCode;
  UINT8 ControllerType;
  CHAR8 ModelName[41];
  CHAR8 VendorName[9];
  CHAR8 SerialNumber[21];
  CHAR8 FirmwareVersion[17];
  UINT8 FormFactorCode;
  UINT8 Reserved[8];
  UINT64 RawCapacity;  // GiB for SCSI entries, decimal GB for SATA entries
  UINT8 AdapterFlag;
  UINT64 Location;
};
CHECK_SIZE(DiskEntry, 121);
CHECK_OFFSET(DiskEntry, ControllerIndex, 0);
CHECK_OFFSET(DiskEntry, RotationCode, 4);
CHECK_OFFSET(DiskEntry, ControllerType, 6);
CHECK_OFFSET(DiskEntry, ModelName, 7);
CHECK_OFFSET(DiskEntry, VendorName, 48);
CHECK_OFFSET(DiskEntry, SerialNumber, 57);
CHECK_OFFSET(DiskEntry, FirmwareVersion, 78);
CHECK_OFFSET(DiskEntry, FormFactorCode, 95);
CHECK_OFFSET(DiskEntry, Reserved, 96);
CHECK_OFFSET(DiskEntry, RawCapacity, 104);
CHECK_OFFSET(DiskEntry, AdapterFlag, 112);
CHECK_OFFSET(DiskEntry, Location, 113);

struct DiskTable {
  UINT32 EntryNumber;
  UINT32 Reserved;
  DiskEntry Entries[DISK_TABLE_ENTRIES];
};
CHECK_SIZE(DiskTable, 30984);
CHECK_OFFSET(DiskTable, EntryNumber, 0);
CHECK_OFFSET(DiskTable, Entries, 8);

struct ControllerRecord {
  UINT16 Index;
  UINT16 VendorId;
  UINT16 DeviceId;
  CHAR8 Name[20];
  UINT32 Count;
};
CHECK_SIZE(ControllerRecord, 30);
CHECK_OFFSET(ControllerRecord, Index, 0);
CHECK_OFFSET(ControllerRecord, VendorId, 2);
CHECK_OFFSET(ControllerRecord, DeviceId, 4);
CHECK_OFFSET(ControllerRecord, Name, 6);
CHECK_OFFSET(ControllerRecord, Count, 26);

// The controller table behind HddInfoProtocol.ControllerTable.
struct CONTROLLER_TABLE {
  UINT8 Reserved[6];
  ControllerRecord Records[CONTROLLER_RECORD_COUNT];
};
CHECK_SIZE(CONTROLLER_TABLE, 6 + 7 * 30);
CHECK_OFFSET(CONTROLLER_TABLE, Records, 6);
CHECK_OFFSET(CONTROLLER_TABLE, Records[0].Count, 32);
CHECK_OFFSET(CONTROLLER_TABLE, Records[1].Count, 32 + 30);
CHECK_OFFSET(CONTROLLER_TABLE, Records[6].Count, 32 + 6 * 30);

struct HddInfoProtocol {
  CONTROLLER_TABLE *ControllerTable;
  DiskTable *ScsiDiskTable;   // NULL until a pass records a SCSI entry
  DiskTable *OtherDiskTable;  // NULL until a pass records a SATA entry
};
CHECK_SIZE(HddInfoProtocol, 24);
CHECK_OFFSET(HddInfoProtocol, ControllerTable, 0);
CHECK_OFFSET(HddInfoProtocol, ScsiDiskTable, 8);
CHECK_OFFSET(HddInfoProtocol, OtherDiskTable, 16);

#pragma pack(pop)
