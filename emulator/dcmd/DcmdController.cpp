// SPDX-License-Identifier: BSD-2-Clause-Patent
// The RAID controller's slot query behind DcmdPassThruProtocol.
#include "Emulator/DcmdController.h"

#include <cstring>

namespace emu {

// The installed interface is the address of mInstance.Protocol inside this object, so the object
// must stay in place until its destructor uninstalls it.
DcmdController::DcmdController(Platform &Platform, EFI_HANDLE Handle) : mPlatform(Platform), mHandle(Handle) {
  mInstance.Protocol.PassThru = &DcmdController::PassThru;
  mInstance.Owner = this;
  mPlatform.InstallProtocol(&mHandle, gDcmdPassThruProtocolGuid, &mInstance.Protocol);
}

DcmdController::~DcmdController() { mPlatform.UninstallProtocol(mHandle, gDcmdPassThruProtocolGuid); }

EFI_STATUS EFIAPI DcmdController::PassThru(DCMD_PASS_THRU_PROTOCOL *This, VOID *Packet, VOID *Reserved) {
  // The cast works only while Protocol lies at the very start of Instance.
  DcmdController &Self = *reinterpret_cast<Instance *>(This)->Owner;
  EFI_STATUS Status;
  // Calls failed here, like those with a NULL Packet, never reach mRequests.
  if (Self.mPlatform.ShouldFail("Dcmd.PassThru", &Status)) return Status;
  if (Packet == nullptr) return EFI_INVALID_PARAMETER;
  Request Seen{};
  // The copy is taken before Answer writes its reply into the same buffer, so the record keeps the
  // request as sent. The caller's buffer must hold kPacketSize bytes whatever the opcode.
  std::memcpy(Seen.Packet.data(), Packet, kPacketSize);
  Seen.ReservedGiven = Reserved != nullptr;
  Seen.Result = Self.Answer(static_cast<uint8_t *>(Packet));
  Self.mRequests.push_back(Seen);
  return Seen.Result;
}

EFI_STATUS DcmdController::Answer(uint8_t *Packet) {
  uint32_t Opcode;
  uint64_t ReplyLength;
  std::memcpy(&Opcode, Packet, 4);
  std::memcpy(&ReplyLength, Packet + 12, 8);
  if (Opcode != kSlotQuery) return EFI_UNSUPPORTED;
  // The reply must be long enough to contain index kSlotByte and must end within the packet; the
  // memset and both stores below rely on this.
  if (ReplyLength <= kSlotByte || ReplyLength > kPacketSize - kReplyOffset) return EFI_BUFFER_TOO_SMALL;
  const uint8_t Target = Packet[20];
  auto Failure = mFailures.find(Target);
  // A configured failure wins over the slot lookup, even for a target without a slot; a non-error
  // status falls through.
  if (Failure != mFailures.end() && EFI_ERROR(Failure->second)) return Failure->second;
  auto Slot = mSlots.find(Target);
  if (Slot == mSlots.end()) return EFI_NOT_FOUND;
  uint8_t *Reply = Packet + kReplyOffset;
  std::memset(Reply, 0, ReplyLength);
  Reply[0] = Target;
  Reply[kSlotByte] = Slot->second;
  return EFI_SUCCESS;
}

}  // namespace emu
