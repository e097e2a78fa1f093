// SPDX-License-Identifier: BSD-2-Clause-Patent
// PCI identity of a SCSI adapter and the ControllerTable record it selects.
#include "scsi/ScsiControllerIdentity.h"

#include "HddInfoTables.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "Protocol/DevicePath.h"
#include "Protocol/PciIo.h"

namespace {

struct VENDOR_RECORD_MAPPING {
  UINT16 VendorId;
  UINT32 Record;
};

constexpr VENDOR_RECORD_MAPPING mScsiVendorRecords[] = {
    {0x1000, CONTROLLER_RECORD_LSI},
    {0x9005, CONTROLLER_RECORD_PMC},
};

/**
  Finds the PCI I/O of an adapter: on its own handle, else on the handle that
  LocateDevicePath finds along the adapter's device path.

  @param[in]  AdapterHandle  The adapter's handle.
  @param[out] PciIo          The protocol, on success.

  @retval EFI_SUCCESS  *PciIo set.
  @retval other        The status of the failing service (already logged).
**/
EFI_STATUS FindAdapterPciIo(IN EFI_HANDLE AdapterHandle, OUT EFI_PCI_IO_PROTOCOL **PciIo) {
  EFI_STATUS Status = gBS->HandleProtocol(AdapterHandle, &gEfiPciIoProtocolGuid, (VOID **)PciIo);
  if (!EFI_ERROR(Status)) {
    return Status;
  }
  DEBUG((DEBUG_ERROR, "Handle Protocol EfiPciIoProtocol Error!\r\n"));

  EFI_DEVICE_PATH_PROTOCOL *AdapterPath = NULL;
  Status = gBS->HandleProtocol(AdapterHandle, &gEfiDevicePathProtocolGuid, (VOID **)&AdapterPath);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Handle Protocol EfiDevicePathProtocol Error!\r\n"));
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = AdapterPath;
  EFI_HANDLE PciHandle = NULL;
  Status = gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &Remaining, &PciHandle);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "LocateDevicePath gEfiPciIoProtocolGuid Error!\r\n"));
    return Status;
  }
  Status = gBS->HandleProtocol(PciHandle, &gEfiPciIoProtocolGuid, (VOID **)PciIo);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Handle Protocol EfiPciIoProtocol Error!\r\n"));
  }
  return Status;
}

}  // namespace

UINT32 ScsiControllerRecordForVendor(IN UINT16 VendorId) {
  for (const VENDOR_RECORD_MAPPING &Mapping : mScsiVendorRecords) {
    if (Mapping.VendorId == VendorId) {
      return Mapping.Record;
    }
  }
  return CONTROLLER_RECORD_UNKNOWN;
}

EFI_STATUS IdentifyScsiController(IN EFI_HANDLE AdapterHandle, IN OUT DiskEntry *Entry) {
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  EFI_STATUS Status = FindAdapterPciIo(AdapterHandle, &PciIo);
  if (EFI_ERROR(Status)) {
    Entry->ControllerIndex = CONTROLLER_INDEX_UNREACHABLE;
    return Status;
  }

  DEBUG((DEBUG_INFO, "OemEfiPciIoProtocol Pci.Read\r\n"));
  UINT32 DidVid = 0;
  Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 1, &DidVid);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Read PCI DIDVID Error!\r\n"));
    return Status;
  }
  DEBUG((DEBUG_INFO, "Controller DID VID: %X\n", DidVid));

  UINT32 Record = ScsiControllerRecordForVendor((UINT16)DidVid);
  AssignControllerRecord(Entry, Record);
  return CountControllerRecord(Record);
}
