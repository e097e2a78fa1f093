// SPDX-License-Identifier: BSD-2-Clause-Patent
// Tpm2PcrWrite: one measurement into a PCR with its event-log entry, through
// the TCG2 protocol's HashLogExtendEvent.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "tpm/Tpm2NvOperations.h"

// Size, then the event header.
constexpr UINT32 TCG_EVENT_HEADER_BYTES = (UINT32)__builtin_offsetof(EFI_TCG2_EVENT, Event);
static_assert(TCG_EVENT_HEADER_BYTES == 18, "EFI_TCG2_EVENT header");

/**
  Measures Data into PcrIndex and logs it with EventType; the event data is
  Data itself.

  @param[in] This       The object (only its protocol is used).
  @param[in] EventType  The event type of the log entry.
  @param[in] PcrIndex   The PCR.
  @param[in] DataSize   Number of data bytes.
  @param[in] Data       The bytes; never changed.

  @retval EFI_SUCCESS            The PCR was extended and the event logged.
  @retval EFI_INVALID_PARAMETER  No protocol, Data is NULL with DataSize > 0,
                                 or DataSize so large that the record's
                                 32-bit Size would wrap.
  @retval other                  The status of AllocatePool or of
                                 HashLogExtendEvent.
**/
EFI_STATUS Tpm2PcrWrite(TPM2_NV_OBJECT *This, UINT32 EventType, UINT32 PcrIndex, UINT32 DataSize, CONST VOID *Data) {
  EFI_TCG2_PROTOCOL *Protocol = This->TrEEProtocolInstance;
  if (Protocol == NULL || (Data == NULL && DataSize != 0) || DataSize > 0xFFFFFFFFu - TCG_EVENT_HEADER_BYTES) {
    return EFI_INVALID_PARAMETER;
  }

  UINT32 EventSize = TCG_EVENT_HEADER_BYTES + DataSize;
  VOID *TcgEvent = NULL;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, EventSize, &TcgEvent);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "AllocatePool TcgEvent Error :%r\r\n", Status));
    return Status;
  }
  PoolGuard Guard(TcgEvent);

  EFI_TCG2_EVENT *Event = static_cast<EFI_TCG2_EVENT *>(TcgEvent);
  Event->Size = EventSize;
  Event->Header.HeaderSize = (UINT32)sizeof(EFI_TCG2_EVENT_HEADER);
  Event->Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
  Event->Header.PCRIndex = PcrIndex;
  Event->Header.EventType = EventType;
  CopyMem(Event->Event, Data, DataSize);

  // Flags 0: plain data, no PE/COFF image handling.
  Status = Protocol->HashLogExtendEvent(Protocol, 0, (EFI_PHYSICAL_ADDRESS)(UINTN)Data, DataSize, Event);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "HashLogExtendEvent Error :%r\r\n", Status));
  }
  return Status;
}
