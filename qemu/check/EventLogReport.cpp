// SPDX-License-Identifier: BSD-2-Clause-Patent
// GetEventLog (TCG 2 format) and the size of its last entry.
#include "EventLogReport.h"

#include "HexDump.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "Protocol/Tcg2.h"
#include "QemuReport.h"

namespace {

// Digest sizes of the hash algorithms a TCG_PCR_EVENT2 may carry.
struct ALGORITHM_SIZE {
  UINT16 AlgorithmId;
  UINT16 Size;
};
constexpr ALGORITHM_SIZE kAlgorithmSizes[] = {{0x0004, 20}, {0x000B, 32}, {0x000C, 48}, {0x000D, 64}, {0x0012, 32}};
// A sane bound for one entry, so a damaged log cannot make the dump run away.
constexpr UINTN kMaxEntrySize = 64 * 1024;

UINT32 ReadU32(CONST UINT8 *At) {
  UINT32 Value;
  CopyMem(&Value, At, sizeof(Value));
  return Value;
}

/**
  Size of the TCG_PCR_EVENT2 at Entry: PCR index, event type, digest count,
  the digests, event size and event.

  @retval EFI_SUCCESS       *Size is set.
  @retval EFI_DEVICE_ERROR  An unknown algorithm or an implausible size.
**/
EFI_STATUS EntrySize(IN CONST UINT8 *Entry, OUT UINTN *Size) {
  UINTN At = 8;
  const UINT32 Digests = ReadU32(Entry + At);
  At += 4;
  if (Digests > 8) {
    return EFI_DEVICE_ERROR;
  }
  for (UINT32 Digest = 0; Digest < Digests; Digest++) {
    UINT16 Algorithm;
    CopyMem(&Algorithm, Entry + At, sizeof(Algorithm));
    UINT16 DigestSize = 0;
    for (const ALGORITHM_SIZE &Known : kAlgorithmSizes) {
      if (Known.AlgorithmId == Algorithm) {
        DigestSize = Known.Size;
      }
    }
    if (DigestSize == 0) {
      return EFI_DEVICE_ERROR;
    }
    At += 2 + DigestSize;
  }
  const UINT32 EventSize = ReadU32(Entry + At);
  At += 4 + EventSize;
  if (At > kMaxEntrySize) {
    return EFI_DEVICE_ERROR;
  }
  *Size = At;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReportEventLog(VOID) {
  EFI_TCG2_PROTOCOL *Tcg2 = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiTrEEProtocolGuid, NULL, (VOID **)&Tcg2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_PHYSICAL_ADDRESS First = 0, Last = 0;
  BOOLEAN Truncated = FALSE;
  Status = Tcg2->GetEventLog(Tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &First, &Last, &Truncated);
  UINTN LastSize = 0;
  if (!EFI_ERROR(Status) && (First == 0 || Last < First)) {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(Status) && Last == First) {
    // Only the specification-ID event, which keeps the SHA-1 layout: 32
    // bytes up to its event size, then the event.
    LastSize = 32 + ReadU32((CONST UINT8 *)(UINTN)Last + 28);
  } else if (!EFI_ERROR(Status)) {
    Status = EntrySize((CONST UINT8 *)(UINTN)Last, &LastSize);
  }
  const UINTN Size = EFI_ERROR(Status) ? 0 : (UINTN)(Last - First) + LastSize;
  DEBUG((DEBUG_INFO, kCheckEventLogFormat, Status, (INT32)Size, (INT32)Truncated));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PrintHexDump(kCheckEventLogDataFormat, "tcg2", (CONST VOID *)(UINTN)First, Size);
  return EFI_SUCCESS;
}
