// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TPM command layer over arbitrary TPM answers. A TCG2 stand-in answers
// every SubmitCommand with the next bytes of the input (cut at the caller's
// capacity, as a protocol delivers them) or with an error status, and
// reports a capability whose manufacturer comes from the input. The input
// then drives a sequence of the object's operations with arguments of its
// choice: every command the layer sends meets arbitrary responses.
// Checked: no memory error, nothing of Corvane's left once the object is
// destroyed, each operation sends only its own command, NV reads never
// return more than asked, a failed GetRandom or NV ReadPublic leaves its
// output untouched.
#include <cstring>

#include "FuzzSupport.h"
#include "Library/ByteStream.h"
#include "Library/UefiLib.h"
#include "tpm/NvReadPublic.h"
#include "tpm/Tpm2NvObject.h"

namespace {

fuzz::FuzzInput *gIn = nullptr;
// The command codes SubmitCommand carried during the current operation.
std::vector<uint32_t> gSent;

// The command each operation sends (0: none): the object's twelve, then
// TPM2_NV_ReadPublic.
constexpr uint32_t kOperationCommand[13] = {0, 0, 0, 0, 0, 0x129, 0x17B, 0x12A, 0x122, 0x14E, 0x137, 0, 0x169};

struct StandIn {
  EFI_TCG2_PROTOCOL Protocol;
  uint32_t Manufacturer;
  EFI_STATUS CapabilityStatus;
};
StandIn gStandIn;

EFI_STATUS EFIAPI GetCapability(EFI_TCG2_PROTOCOL *, EFI_TCG2_BOOT_SERVICE_CAPABILITY *Capability) {
  if (gStandIn.CapabilityStatus != EFI_SUCCESS) return gStandIn.CapabilityStatus;
  EFI_TCG2_BOOT_SERVICE_CAPABILITY Full{};
  Full.Size = sizeof Full;
  Full.TPMPresentFlag = 1;
  Full.MaxCommandSize = 4096;
  Full.MaxResponseSize = 4096;
  Full.ManufacturerID = gStandIn.Manufacturer;
  const size_t Copy = Capability->Size < sizeof Full ? Capability->Size : sizeof Full;
  std::memcpy(Capability, &Full, Copy);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HashLogExtendEvent(EFI_TCG2_PROTOCOL *, UINT64, EFI_PHYSICAL_ADDRESS DataToHash, UINT64 Length,
                                     EFI_TCG2_EVENT *Event) {
  // Touch what the caller handed over, so a bad buffer shows here.
  volatile uint8_t Sum = 0;
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(DataToHash));
  for (UINT64 I = 0; I < Length; ++I) Sum ^= Bytes[I];
  if (Event != nullptr) {
    const uint8_t *E = reinterpret_cast<const uint8_t *>(Event);
    for (UINT32 I = 0; I < Event->Size; ++I) Sum ^= E[I];
  }
  (void)Sum;
  return gIn->Bool() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI SubmitCommand(EFI_TCG2_PROTOCOL *, UINT32 InputSize, UINT8 *Input, UINT32 OutputSize,
                                UINT8 *Output) {
  volatile uint8_t Sum = 0;
  for (UINT32 I = 0; I < InputSize; ++I) Sum ^= Input[I];
  (void)Sum;
  if (InputSize >= 10) {
    gSent.push_back(uint32_t(Input[6]) << 24 | uint32_t(Input[7]) << 16 | uint32_t(Input[8]) << 8 | Input[9]);
  }
  const uint8_t Mode = gIn->U8();
  if (Mode == 0xFF) return EFI_DEVICE_ERROR;
  if (Mode == 0xFE) return EFI_BUFFER_TOO_SMALL;
  std::vector<uint8_t> Response = gIn->Chunk();
  const size_t Copy = Response.size() < OutputSize ? Response.size() : OutputSize;
  if (Copy > 0) std::memcpy(Output, Response.data(), Copy);
  return EFI_SUCCESS;
}

// A record of any bytes; the layer must refuse a malformed one.
TPMS_AUTH_COMMAND RecordFrom(fuzz::FuzzInput &In) {
  TPMS_AUTH_COMMAND Record;
  std::vector<uint8_t> Bytes = In.Bytes(sizeof Record);
  Bytes.resize(sizeof Record, 0);
  std::memcpy(&Record, Bytes.data(), sizeof Record);
  return Record;
}

std::vector<uint8_t> Ops(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Each seed: manufacturer, capability status, RDRAND mode, then operations.
  fuzz::FuzzWriter Base;
  Base.U8(1).U8(0).U8(0);
  // An NV read of 8 bytes that succeeds: header, sessions, data.
  std::vector<uint8_t> ReadOk = {0x80, 0x02, 0, 0, 0, 0x1B, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x08,
                                 1,    2,    3, 4, 5, 6,    7, 8, 0, 0, 1, 0, 0};
  std::vector<uint8_t> Error = {0x80, 0x01, 0, 0, 0, 0x0A, 0, 0, 0x01, 0x4C};
  std::vector<uint8_t> RandomOk = {0x80, 0x01, 0, 0, 0, 0x1C, 0, 0, 0, 0, 0, 0x10, 1, 2, 3, 4, 5, 6, 7, 8,
                                   9,    10,   11, 12, 13, 14, 15, 16};
  // A public area of 0x01800107: the run's attributes, 308 bytes, no policy,
  // and a 2-byte name.
  std::vector<uint8_t> ReadPublicOk = {0x80, 0x01, 0, 0, 0, 0x1E, 0, 0, 0, 0, 0, 0x0E, 0x01, 0x80, 0x01, 0x07,
                                       0,    0x0B, 0x42, 0x05, 0, 0x01, 0, 0, 0x01, 0x34, 0, 2, 0, 0x0B};
  std::vector<uint8_t> Success = {0x80, 0x02, 0, 0, 0, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
  auto Seed = [&](std::vector<uint8_t> Tail) {
    std::vector<uint8_t> Out = Base.Data();
    Out.insert(Out.end(), Tail.begin(), Tail.end());
    return Out;
  };
  fuzz::WriteSeedsIfAsked({
      {"nv-read", Seed(fuzz::FuzzWriter().U8(9).U16(8).U16(0).U8(0).Chunk(ReadOk).Data())},
      {"nv-read-error", Seed(fuzz::FuzzWriter().U8(9).U16(8).U16(0).U8(0).Chunk(Error).Data())},
      {"nv-write", Seed(fuzz::FuzzWriter().U8(10).U16(16).U16(0).U8(0).Chunk(Success).Data())},
      {"get-random", Seed(fuzz::FuzzWriter().U8(6).U8(16).U8(0).Chunk(RandomOk).Data())},
      {"define", Seed(fuzz::FuzzWriter().U8(7).U8(0).U8(0).Chunk(Success).Data())},
      {"undefine", Seed(fuzz::FuzzWriter().U8(8).U8(0).U8(0).Chunk(Error).Data())},
      {"change-auth", Seed(fuzz::FuzzWriter().U8(5).U32(0x4000000C).U8(0).U8(16).Bytes(std::vector<uint8_t>(16, 7))
                               .U8(0).Chunk(Success).Data())},
      {"nv-read-public", Seed(fuzz::FuzzWriter().U8(12).U8(0).Chunk(ReadPublicOk).Data())},
      {"pcr-write", Seed(fuzz::FuzzWriter().U8(11).U16(27).U8(1).Data())},
      {"auth-then-define", Seed(fuzz::FuzzWriter().U8(0).U8(4).Bytes({1, 2, 3, 4}).U8(7).U8(0).U8(0).Chunk(Success)
                                    .Data())},
  });
  (void)Ops;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  gIn = &In;
  emu::Platform P;
  fuzz::ResetCorvaneState();
  fuzz::StartImage(P, "Corvane");

  constexpr uint32_t Manufacturers[] = {0x494E5443 /* Intel: RDRAND */, 0x4E545A00, 0};
  gStandIn.Manufacturer = Manufacturers[In.Choice(3)];
  gStandIn.CapabilityStatus = In.U8() == 0xFF ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  gStandIn.Protocol = EFI_TCG2_PROTOCOL{};
  gStandIn.Protocol.GetCapability = &GetCapability;
  gStandIn.Protocol.HashLogExtendEvent = &HashLogExtendEvent;
  gStandIn.Protocol.SubmitCommand = &SubmitCommand;
  const uint8_t RdRandMode = In.U8();
  P.SetRdRandSource([RdRandMode, &In](uint32_t *Value) {
    if (RdRandMode == 0) return false;  // never ready
    *Value = In.U32();
    return RdRandMode == 1 || In.Bool();
  });
  EFI_HANDLE Handle = nullptr;
  P.InstallProtocol(&Handle, gEfiTrEEProtocolGuid, &gStandIn.Protocol);

  P.RunAs("Corvane", [&] {
    TPM2_NV_OBJECT *Object = CreateTpm2NvObject();
    if (Object == nullptr) return;
    Object->SetNvIndex(Object, 0x01800107);
    Object->SetAuthHandle(Object, 0x4000000C);
    for (unsigned Step = 0; Step < 12 && !In.Empty(); ++Step) {
      const unsigned Operation = In.Choice(13);
      gSent.clear();
      switch (Operation) {
        case 0: {
          std::vector<uint8_t> Auth = In.Bytes(In.U8());
          Object->SetTpm2bAuth(Object, Auth.data(), static_cast<UINT32>(Auth.size()));
          break;
        }
        case 1: Object->SetNvIndex(Object, In.U32()); break;
        case 2: Object->SetAuthHandle(Object, In.U32()); break;
        case 3: Object->SetNvSize(Object, In.U16()); break;
        case 4: {
          // The marshalling of a record into a command buffer.
          TPMS_AUTH_COMMAND Record = RecordFrom(In);
          uint8_t Buffer[160];
          ByteWriter Out(Buffer, In.UpTo(sizeof Buffer));
          Object->CopyAuthSessionCommand(Object, In.Bool() ? &Record : nullptr, &Out);
          break;
        }
        case 5: {
          const UINT32 Hierarchy = In.U32();
          TPMS_AUTH_COMMAND Record = RecordFrom(In);
          const bool WithRecord = In.Bool();
          TPM2B_AUTH NewAuth{};
          NewAuth.size = static_cast<UINT16>(In.UpTo(sizeof NewAuth.buffer));
          std::vector<uint8_t> Bytes = In.Bytes(NewAuth.size);
          if (!Bytes.empty()) std::memcpy(NewAuth.buffer, Bytes.data(), Bytes.size());
          Object->HierarchyChangeAuth(Object, Hierarchy, WithRecord ? &Record : nullptr, &NewAuth);
          break;
        }
        case 6: {
          uint8_t Out[80];
          std::memset(Out, 0x5A, sizeof Out);
          const UINT32 Count = In.U8() % 72;
          EFI_STATUS Status = Object->Tpm2GetRandom(Object, Count, Out);
          if (EFI_ERROR(Status)) {
            for (uint8_t B : Out) FUZZ_CHECK(B == 0x5A, "a failed GetRandom wrote its output");
          }
          for (size_t I = Count; I < sizeof Out; ++I) FUZZ_CHECK(Out[I] == 0x5A, "GetRandom wrote past Count");
          break;
        }
        case 7:
        case 8: {
          TPMS_AUTH_COMMAND Record = RecordFrom(In);
          const bool WithRecord = In.Bool();
          if (Operation == 7) {
            Object->Tpm2NvDefineSpace(Object, WithRecord ? &Record : nullptr);
          } else {
            Object->Tpm2NvUnDefineSpace(Object, WithRecord ? &Record : nullptr);
          }
          break;
        }
        case 9: {
          Object->SetNvSize(Object, In.U16() % 1100);
          TPM2B_MAX_NV_BUFFER Out;
          std::memset(&Out, 0x5A, sizeof Out);
          EFI_STATUS Status = Object->Tpm2NvRead(Object, In.U16(), &Out);
          if (!EFI_ERROR(Status)) {
            FUZZ_CHECK(Out.size <= Object->NvSize, "NV read returned %u bytes for %u", Out.size, Object->NvSize);
          }
          break;
        }
        case 10: {
          Object->SetNvSize(Object, In.U16() % 1100);
          std::vector<uint8_t> Data(Object->NvSize, 0x33);
          Object->Tpm2NvWrite(Object, Data.data(), In.U16());
          break;
        }
        case 12: {
          TPMS_NV_PUBLIC Public;
          std::memset(&Public, 0x5A, sizeof Public);
          if (EFI_ERROR(Tpm2NvReadPublic(Object, &Public))) {
            const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(&Public);
            for (size_t I = 0; I < sizeof Public; ++I) {
              FUZZ_CHECK(Bytes[I] == 0x5A, "a failed ReadPublic wrote its output");
            }
          } else {
            FUZZ_CHECK(Public.authPolicy.size <= sizeof Public.authPolicy.buffer, "policy of %u bytes",
                       Public.authPolicy.size);
          }
          break;
        }
        default: {
          std::vector<uint8_t> Event = In.Bytes(In.U16() % 2048);
          Object->Tpm2PcrWrite(Object, 0x80001000, 6, static_cast<UINT32>(Event.size()), Event.data());
          break;
        }
      }
      // No retries and no stray commands: at most one command, the operation's own.
      FUZZ_CHECK(gSent.size() <= 1, "operation %u sent %zu commands", Operation, gSent.size());
      for (uint32_t Code : gSent) {
        FUZZ_CHECK(Code == kOperationCommand[Operation], "operation %u sent command %X", Operation, Code);
      }
    }
    DestroyTpm2NvObject(Object);
  });
  fuzz::CheckPool(P, "Corvane");
  fuzz::CheckNoAssert(P);
  gIn = nullptr;
  return 0;
}
