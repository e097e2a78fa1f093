// SPDX-License-Identifier: BSD-2-Clause-Patent
// The RAID controller's direct-command pass-through (DcmdPassThruProtocol),
// as its own driver installs it: a request block of 768 bytes whose first
// 256 bytes are the command and whose last 512 the controller's reply.
//
// The controller understands one command, the slot query (opcode 0x02020000
// at offset 0, target number at offset 20). Its reply: the target number at
// reply byte 0 and the disk's slot number at reply byte 258, the rest zero.
// An unknown opcode answers EFI_UNSUPPORTED, a reply area shorter than 259
// bytes (the length at offset 12) EFI_BUFFER_TOO_SMALL, and a target with no
// disk EFI_NOT_FOUND; none of these touches the reply area.
//
// PassThru calls Platform::ShouldFail("Dcmd.PassThru") first.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "Emulator/Platform.h"
#include "Protocol/PlatformOem.h"

namespace emu {

class DcmdController {
 public:
  static constexpr size_t kPacketSize = 768;
  static constexpr size_t kReplyOffset = 256;
  static constexpr size_t kSlotByte = 258;  // within the reply
  static constexpr uint32_t kSlotQuery = 0x02020000;

  // Installs the protocol on Handle, or on a new handle when it is NULL.
  explicit DcmdController(Platform &Platform, EFI_HANDLE Handle = nullptr);
  ~DcmdController();
  DcmdController(const DcmdController &) = delete;
  DcmdController &operator=(const DcmdController &) = delete;

  void SetSlot(uint8_t Target, uint8_t Slot) { mSlots[Target] = Slot; }
  // The next queries for Target fail with Status (EFI_SUCCESS clears it).
  void FailTarget(uint8_t Target, EFI_STATUS Status) { mFailures[Target] = Status; }

  EFI_HANDLE Handle() const { return mHandle; }
  DCMD_PASS_THRU_PROTOCOL *Protocol() { return &mInstance.Protocol; }

  struct Request {
    std::array<uint8_t, kPacketSize> Packet;  // as received, before the reply
    bool ReservedGiven;                       // third argument not NULL
    EFI_STATUS Result;
  };
  const std::vector<Request> &Requests() const { return mRequests; }

 private:
  struct Instance {
    DCMD_PASS_THRU_PROTOCOL Protocol;  // first, so This converts back
    DcmdController *Owner;
  };
  static EFI_STATUS EFIAPI PassThru(DCMD_PASS_THRU_PROTOCOL *This, VOID *Packet, VOID *Reserved);
  EFI_STATUS Answer(uint8_t *Packet);

  Platform &mPlatform;
  Instance mInstance{};
  EFI_HANDLE mHandle = nullptr;
  std::map<uint8_t, uint8_t> mSlots;
  std::map<uint8_t, EFI_STATUS> mFailures;
  std::vector<Request> mRequests;
};

}  // namespace emu
