// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Tcg2StandIn.h"

#include <cstring>

namespace tpmtest {

namespace {

// Keeps only the low 16 bits: 0x12345 is written as 23 45.
void PutU16(Bytes *Out, uint32_t Value) {
  Out->push_back(uint8_t(Value >> 8));
  Out->push_back(uint8_t(Value));
}

void PutU32(Bytes *Out, uint32_t Value) {
  PutU16(Out, Value >> 16);
  PutU16(Out, Value & 0xFFFF);
}

Bytes Header(uint16_t Tag, uint32_t Code) {
  Bytes Out;
  PutU16(&Out, Tag);
  PutU32(&Out, 0);
  PutU32(&Out, Code);
  return Out;
}

Bytes Finish(Bytes Response) { return WithResponseSize(Response, uint32_t(Response.size())); }

}  // namespace

Bytes ErrorResponse(uint32_t Code) { return Finish(Header(0x8001, Code)); }

Bytes SessionsResponse(const Bytes &Parameters) {
  Bytes Out = Header(0x8002, 0);
  // Counts the parameters alone, not the authorization that follows them.
  PutU32(&Out, uint32_t(Parameters.size()));
  Out.insert(Out.end(), Parameters.begin(), Parameters.end());
  const Bytes Auth = {0x00, 0x00, 0x01, 0x00, 0x00};
  Out.insert(Out.end(), Auth.begin(), Auth.end());
  return Finish(Out);
}

Bytes NvReadResponse(const Bytes &Data) {
  Bytes Parameters;
  PutU16(&Parameters, uint32_t(Data.size()));
  Parameters.insert(Parameters.end(), Data.begin(), Data.end());
  return SessionsResponse(Parameters);
}

Bytes GetRandomResponse(const Bytes &Data) {
  // Without sessions there is no parameter size field, so the TPM2B directly follows the header.
  Bytes Out = Header(0x8001, 0);
  PutU16(&Out, uint32_t(Data.size()));
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Finish(Out);
}

Bytes WithResponseSize(Bytes Response, uint32_t ResponseSize) {
  // A response too short to hold the size field is returned unchanged. Otherwise only the field
  // changes, not the length, so it can claim more than is there: 148 is written as 00 00 00 94.
  if (Response.size() >= 6) {
    for (int I = 0; I < 4; I++) Response[2 + I] = uint8_t(ResponseSize >> (24 - 8 * I));
  }
  return Response;
}

Tcg2StandIn::Tcg2StandIn() {
  // Protocol members not assigned below stay null.
  std::memset(&mInstance, 0, sizeof mInstance);
  mInstance.Protocol.GetCapability = GetCapability;
  mInstance.Protocol.HashLogExtendEvent = HashLogExtendEvent;
  mInstance.Protocol.SubmitCommand = SubmitCommand;
  // Ties the instance to this address, which is why the class cannot be copied.
  mInstance.Owner = this;
  Capability.Size = sizeof Capability;
  Capability.ManufacturerID = 0x49424D00;  // "IBM", as libtpms reports
}

// The cast holds only for a pointer obtained from Protocol(), as that member sits at the start of
// Instance.
Tcg2StandIn &Tcg2StandIn::Of(EFI_TCG2_PROTOCOL *This) { return *reinterpret_cast<Instance *>(This)->Owner; }

EFI_STATUS EFIAPI Tcg2StandIn::GetCapability(EFI_TCG2_PROTOCOL *This, EFI_TCG2_BOOT_SERVICE_CAPABILITY *Capability) {
  Tcg2StandIn &Self = Of(This);
  Self.CapabilitySizes.push_back(Capability->Size);
  if (Self.CapabilityStatus != EFI_SUCCESS) return Self.CapabilityStatus;
  *Capability = Self.Capability;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tcg2StandIn::HashLogExtendEvent(EFI_TCG2_PROTOCOL *This, UINT64 Flags,
                                                  EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen,
                                                  EFI_TCG2_EVENT *Event) {
  Tcg2StandIn &Self = Of(This);
  Extension Record{Flags, DataToHash, DataToHashLen, {}, {}};
  const auto *Data = reinterpret_cast<const uint8_t *>(uintptr_t(DataToHash));
  // Copied now, because the caller may release its buffer after the call. With length zero the
  // address is never read.
  if (DataToHashLen != 0) Record.Data.assign(Data, Data + DataToHashLen);
  uint32_t Size = 0;
  std::memcpy(&Size, Event, sizeof Size);
  const auto *EventBytes = reinterpret_cast<const uint8_t *>(Event);
  Record.Event.assign(EventBytes, EventBytes + Size);
  Self.Extensions.push_back(std::move(Record));
  return Self.ExtendStatus;
}

EFI_STATUS EFIAPI Tcg2StandIn::SubmitCommand(EFI_TCG2_PROTOCOL *This, UINT32 InputSize, UINT8 *Input,
                                             UINT32 OutputSize, UINT8 *Output) {
  Tcg2StandIn &Self = Of(This);
  Self.Submissions.push_back({Bytes(Input, Input + InputSize), OutputSize});
  if (Self.SubmitStatus != EFI_SUCCESS) return Self.SubmitStatus;
  // The shorter of the two lengths, so output bytes beyond the response keep the caller's values.
  size_t Length = Self.Response.size() < OutputSize ? Self.Response.size() : OutputSize;
  std::memcpy(Output, Self.Response.data(), Length);
  return EFI_SUCCESS;
}

}  // namespace tpmtest
