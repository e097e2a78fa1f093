// SPDX-License-Identifier: BSD-2-Clause-Patent
// A TCG2 protocol stand-in for byte-exact tests of the TPM command layer:
// SubmitCommand records each command and answers with bytes the test chose,
// GetCapability reports a record the test chose, and HashLogExtendEvent
// records its arguments. It delivers responses the way a protocol must,
// never more than the caller's output capacity, so a test can hand the
// driver short, malformed or oversized answers without any real TPM.
#pragma once
#include <cstdint>
#include <vector>

#include "Protocol/Tcg2.h"

namespace tpmtest {

using Bytes = std::vector<uint8_t>;

// Response builders, big-endian as on the wire.
// An error response: TPM_ST_NO_SESSIONS, 10 bytes, the code.
Bytes ErrorResponse(uint32_t Code);
// A successful sessions response with Parameters and a password-session
// response authorization (empty nonce, continueSession, empty hmac).
Bytes SessionsResponse(const Bytes &Parameters = {});
// TPM2_NV_Read success: parameters are the TPM2B of Data.
Bytes NvReadResponse(const Bytes &Data);
// TPM2_GetRandom success: TPM_ST_NO_SESSIONS, the TPM2B of Data.
Bytes GetRandomResponse(const Bytes &Data);
// Rewrites responseSize (bytes 2-5) of Response.
Bytes WithResponseSize(Bytes Response, uint32_t ResponseSize);

class Tcg2StandIn {
 public:
  Tcg2StandIn();
  Tcg2StandIn(const Tcg2StandIn &) = delete;
  Tcg2StandIn &operator=(const Tcg2StandIn &) = delete;

  EFI_TCG2_PROTOCOL *Protocol() { return &mInstance.Protocol; }

  struct Submission {
    Bytes Command;
    uint32_t OutputCapacity;
  };
  struct Extension {
    uint64_t Flags;
    uint64_t DataToHash;
    uint64_t DataToHashLen;
    Bytes Data;   // the DataToHashLen bytes at DataToHash
    Bytes Event;  // the event record, Size bytes
  };

  // --- SubmitCommand -----------------------------------------------------
  Bytes Response = ErrorResponse(0x101);  // every answer; cut at the capacity
  EFI_STATUS SubmitStatus = EFI_SUCCESS;  // an error answers nothing
  std::vector<Submission> Submissions;

  // --- GetCapability -------------------------------------------------------
  EFI_TCG2_BOOT_SERVICE_CAPABILITY Capability{};
  EFI_STATUS CapabilityStatus = EFI_SUCCESS;
  std::vector<uint8_t> CapabilitySizes;  // the Size byte of each call

  // --- HashLogExtendEvent ----------------------------------------------------
  EFI_STATUS ExtendStatus = EFI_SUCCESS;
  std::vector<Extension> Extensions;

 private:
  struct Instance {
    EFI_TCG2_PROTOCOL Protocol;  // first: the address the driver receives
    Tcg2StandIn *Owner;
  };
  static Tcg2StandIn &Of(EFI_TCG2_PROTOCOL *This);
  static EFI_STATUS EFIAPI GetCapability(EFI_TCG2_PROTOCOL *This, EFI_TCG2_BOOT_SERVICE_CAPABILITY *Capability);
  static EFI_STATUS EFIAPI HashLogExtendEvent(EFI_TCG2_PROTOCOL *This, UINT64 Flags, EFI_PHYSICAL_ADDRESS DataToHash,
                                              UINT64 DataToHashLen, EFI_TCG2_EVENT *Event);
  static EFI_STATUS EFIAPI SubmitCommand(EFI_TCG2_PROTOCOL *This, UINT32 InputSize, UINT8 *Input, UINT32 OutputSize,
                                         UINT8 *Output);

  Instance mInstance;
};

}  // namespace tpmtest
