// SPDX-License-Identifier: BSD-2-Clause-Patent
// fw_cfg through its legacy I/O ports (selector 0x510, data 0x511), which
// QEMU's q35 machine always offers; the DMA interface is not needed for the
// few bytes read here.
#include "FwCfg.h"

#include "PortIo.h"

namespace {

constexpr UINT16 kSelectorPort = 0x510;
constexpr UINT16 kDataPort = 0x511;
constexpr UINT16 kSignatureKey = 0x0000;
constexpr UINT16 kFileDirectoryKey = 0x0019;
constexpr UINTN kFileNameSize = 56;

// Selects an item; reads then start at its first byte.
VOID Select(UINT16 Key) { PortWrite16(kSelectorPort, Key); }

// The next byte of the selected item.
UINT8 ReadByte() { return PortRead8(kDataPort); }

// The next Bytes bytes of the selected item as a big-endian number.
UINT32 ReadBe(UINTN Bytes) {
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Bytes; Index++) {
    Value = (Value << 8) | ReadByte();
  }
  return Value;
}

}  // namespace

EFI_STATUS ReadFwCfgFile(IN CONST CHAR8 *Name, OUT UINT8 *Buffer, IN OUT UINTN *Size) {
  Select(kSignatureKey);
  if (ReadByte() != 'Q' || ReadByte() != 'E' || ReadByte() != 'M' || ReadByte() != 'U') {
    return EFI_NOT_FOUND;
  }
  Select(kFileDirectoryKey);
  const UINT32 Count = ReadBe(4);
  for (UINT32 File = 0; File < Count; File++) {
    const UINT32 FileSize = ReadBe(4);
    const UINT16 Key = (UINT16)ReadBe(2);
    ReadBe(2);
    BOOLEAN Same = TRUE;
    BOOLEAN Ended = FALSE;
    for (UINTN At = 0; At < kFileNameSize; At++) {
      const CHAR8 C = (CHAR8)ReadByte();
      // Compare up to the first difference or the common terminator, and
      // never read Name past its own end.
      if (!Ended) {
        if (C != Name[At]) {
          Same = FALSE;
          Ended = TRUE;
        } else if (C == '\0') {
          Ended = TRUE;
        }
      }
    }
    if (!Same) {
      continue;
    }
    if (FileSize > *Size) {
      *Size = FileSize;
      return EFI_BUFFER_TOO_SMALL;
    }
    Select(Key);
    for (UINT32 At = 0; At < FileSize; At++) {
      Buffer[At] = ReadByte();
    }
    *Size = FileSize;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
