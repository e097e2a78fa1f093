// SPDX-License-Identifier: BSD-2-Clause-Patent
// The interface instance and the controller table with its initial contents.
#include "HddInfoTables.h"

HddInfoProtocol mSasHddInfoProtocol = {NULL, NULL, NULL};

// The six leading reserved bytes are zero; nothing reads them.
CONTROLLER_TABLE mControllerTable = {
    {0, 0, 0, 0, 0, 0},
    {
        {0, 0xFFFF, 0xFFFF, "Unknown", 0},
        {0, 0x0000, 0x0000, "Unknown", 0},
        {1, 0x1000, 0x0000, "LSI", 0},
        {2, 0x9005, 0x0000, "PMC", 0},
        {3, 0x8086, 0xA202, "SATA", 0},
        {4, 0x0000, 0x0000, "NVME", 0},
        {5, 0x0000, 0x0000, "Unknown", 0},
    },
};

EFI_STATUS AssignControllerRecord(IN OUT DiskEntry *Entry, IN UINT32 Record) {
  if (Record >= CONTROLLER_RECORD_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  Entry->ControllerIndex = Record;
  Entry->ControllerType = (UINT8)Record;
  return EFI_SUCCESS;
}

EFI_STATUS CountControllerRecord(IN UINT32 Record) {
  if (Record >= CONTROLLER_RECORD_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  mControllerTable.Records[Record].Count++;
  return EFI_SUCCESS;
}
