// SPDX-License-Identifier: BSD-2-Clause-Patent
// Measurement through the TCG2 protocol: HashLogExtendEvent hashes in every
// active bank, extends the PCR in the TPM and logs the event; GetEventLog
// hands out the log.
#include <cstring>

#include "Emulator/Tcg2Device.h"
#include "Emulator/TpmEngine.h"
#include "Emulator/TpmMarshal.h"
#include "IndustryStandard/Tpm20.h"

namespace emu {

namespace {

constexpr uint32_t kMaxPcrIndex = 23;
constexpr uint32_t kEventPrefix = sizeof(UINT32) + sizeof(EFI_TCG2_EVENT_HEADER);  // 18

}  // namespace

/**
  Hashes data in every active PCR bank, extends the PCR and logs the event.

  @param Flags          0, or EFI_TCG2_EXTEND_ONLY to extend without logging.
                        PE_COFF_IMAGE is not supported.
  @param DataToHash     Address of the data to measure.
  @param DataToHashLen  Its length.
  @param Event          EFI_TCG2_EVENT: header and the event data to log.

  @retval EFI_SUCCESS            Extended and (unless EXTEND_ONLY) logged.
  @retval EFI_INVALID_PARAMETER  Event is NULL, Size < 18, HeaderSize is not
                                 14, HeaderVersion is not 1, PCRIndex > 23,
                                 or DataToHash is 0 with a nonzero length.
  @retval EFI_UNSUPPORTED        PE_COFF_IMAGE was asked for.
  @retval EFI_DEVICE_ERROR       TPM2_PCR_Extend failed.
  @retval EFI_VOLUME_FULL        Extended, but the log area is full; the event
                                 was not logged and the log is marked
                                 truncated.
**/
EFI_STATUS Tcg2Device::HashLogExtendEvent(UINT64 Flags, EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen,
                                          EFI_TCG2_EVENT *Event) {
  if (Event == nullptr || (DataToHash == 0 && DataToHashLen != 0)) return EFI_INVALID_PARAMETER;
  UINT32 Size;
  EFI_TCG2_EVENT_HEADER Header;
  std::memcpy(&Size, &Event->Size, sizeof(Size));
  std::memcpy(&Header, &Event->Header, sizeof(Header));
  if (Size < kEventPrefix || Header.HeaderSize != sizeof(EFI_TCG2_EVENT_HEADER) ||
      Header.HeaderVersion != EFI_TCG2_EVENT_HEADER_VERSION || Header.PCRIndex > kMaxPcrIndex) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Flags & PE_COFF_IMAGE) != 0) return EFI_UNSUPPORTED;

  const auto *Data = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(DataToHash));
  std::vector<tpm::EventDigest> Digests;
  tpm::CommandWriter Extend(tpm::kStSessions, TPM_CC_PCR_Extend);
  Extend.U32(Header.PCRIndex).PasswordSession();
  size_t Active = 0;
  for (const tpm::PcrBank &B : mBanks) Active += B.Active ? 1 : 0;
  Extend.U32(static_cast<uint32_t>(Active));
  for (const tpm::PcrBank &B : mBanks) {
    if (!B.Active) continue;
    std::vector<uint8_t> Digest = tpm::HashWith(*B.Algorithm, Data, static_cast<size_t>(DataToHashLen));
    Extend.U16(B.Algorithm->AlgId).Raw(Digest);
    Digests.push_back({B.Algorithm->AlgId, std::move(Digest)});
  }
  if (tpm::ResponseCode(mTpm.Process(Extend.Finish())) != 0) return EFI_DEVICE_ERROR;

  if ((Flags & EFI_TCG2_EXTEND_ONLY) != 0) return EFI_SUCCESS;
  const uint8_t *EventData = reinterpret_cast<const uint8_t *>(Event) + kEventPrefix;
  if (!mLog.Append(Header.PCRIndex, Header.EventType, Digests, EventData, Size - kEventPrefix)) {
    return EFI_VOLUME_FULL;
  }
  return EFI_SUCCESS;
}

/**
  Hands out the crypto-agile event log.

  @param Format     EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, the only format kept.
  @param Location   Receives the address of the log's first byte.
  @param LastEntry  Receives the address of the last entry (the Spec ID
                    header while nothing else is logged).
  @param Truncated  Receives TRUE if an event did not fit.

  @retval EFI_SUCCESS            The outputs are filled.
  @retval EFI_INVALID_PARAMETER  Another format, or an output is NULL.
**/
EFI_STATUS Tcg2Device::GetEventLog(EFI_TCG2_EVENT_LOG_FORMAT Format, EFI_PHYSICAL_ADDRESS *Location,
                                   EFI_PHYSICAL_ADDRESS *LastEntry, BOOLEAN *Truncated) {
  if (Format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 || Location == nullptr || LastEntry == nullptr ||
      Truncated == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Location = reinterpret_cast<uintptr_t>(mLog.Data());
  *LastEntry = reinterpret_cast<uintptr_t>(mLog.Data() + mLog.LastEntryOffset());
  *Truncated = mLog.Truncated() ? TRUE : FALSE;
  return EFI_SUCCESS;
}

}  // namespace emu
