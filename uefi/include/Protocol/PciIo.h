// SPDX-License-Identifier: BSD-2-Clause-Patent
// PCI I/O protocol. Only Pci.Read is called by the drivers; the rest holds its place.
#pragma once
#include "Uefi/UefiBaseType.h"

// Lays out the table through which a driver reaches one PCI device: its memory, its I/O ports and
// its configuration space. The access pairs are embedded by value, so a configuration read is a
// single call through Pci.Read, with the table itself as This.
struct EFI_PCI_IO_PROTOCOL;

// The order repeats 8, 16, 32 and 64 bits in groups of four, so the low two bits give the size:
// FifoUint16 is 5, 5 & 3 is 1, and 1 << 1 is 2 bytes.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
};

typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_POLL_IO_MEM)(IN EFI_PCI_IO_PROTOCOL *This,
                                                           IN EFI_PCI_IO_PROTOCOL_WIDTH Width, IN UINT8 BarIndex,
                                                           IN UINT64 Offset, IN UINT64 Mask, IN UINT64 Value,
                                                           IN UINT64 Delay, OUT UINT64 *Result);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_IO_MEM)(IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                      IN UINT8 BarIndex, IN UINT64 Offset, IN UINTN Count,
                                                      IN OUT VOID *Buffer);
// Count is in units of Width, not bytes: Uint32 with Count 2 fills 8 bytes of Buffer.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                      IN UINT32 Offset, IN UINTN Count, IN OUT VOID *Buffer);

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  // Untyped pointers have the same size as function pointers, so they keep later members in place.
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  VOID *GetLocation;
  VOID *Attributes;
  VOID *GetBarAttributes;
  VOID *SetBarAttributes;
  UINT64 RomSize;
  VOID *RomImage;
};
// Two poll pointers take 16 bytes, and Mem and Io 16 each, so Pci starts at 48.
CHECK_OFFSET(EFI_PCI_IO_PROTOCOL, Pci, 48);

inline EFI_GUID gEfiPciIoProtocolGuid = {0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};
