// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host-side TPM commands, marshalled on the host and sent to the engine.
#include "Emulator/TpmCommands.h"

#include <algorithm>

#include "Emulator/TpmEngine.h"

namespace emu::tpm {

namespace {

constexpr uint32_t kCcNvUndefineSpace = 0x122;
constexpr uint32_t kCcHierarchyChangeAuth = 0x129;
constexpr uint32_t kCcNvDefineSpace = 0x12A;
constexpr uint32_t kCcNvWrite = 0x137;
constexpr uint32_t kCcNvRead = 0x14E;
constexpr uint32_t kCcPcrRead = 0x17E;
constexpr uint32_t kRcFailure = 0x101;
constexpr size_t kNvChunk = 1024;  // the TPM's TPM_PT_NV_BUFFER_MAX
// Three select bytes of eight bits each cover PCRs 0 to 23, which is the range PcrRead accepts.
constexpr uint8_t kPcrSelectBytes = 3;

}  // namespace

// The public area is built in a writer of its own because it travels as a TPM2B: its length has to
// be known before its bytes go out. In the command itself the order is fixed as handles,
// authorization, parameters, so the platform handle and session come before Spec.Auth and the
// public area.
uint32_t NvDefine(TpmEngine &Tpm, const NvIndexSpec &Spec, const Bytes &PlatformAuth) {
  CommandWriter NvPublic;
  NvPublic.U32(Spec.Index).U16(Spec.NameAlg).U32(Spec.Attributes).Tpm2b(Spec.AuthPolicy).U16(Spec.DataSize);
  return ResponseCode(Tpm.Process(CommandWriter(kStSessions, kCcNvDefineSpace)
                                      .U32(kRhPlatform)
                                      .PasswordSession(PlatformAuth)
                                      .Tpm2b(Spec.Auth)
                                      .Tpm2b(NvPublic.Fields())
                                      .Finish()));
}

// Both handles come before the session area. There is one session because only the first handle,
// the platform, is authorized; the index being removed needs no authorization of its own.
uint32_t NvUndefine(TpmEngine &Tpm, uint32_t Index, const Bytes &PlatformAuth) {
  return ResponseCode(Tpm.Process(CommandWriter(kStSessions, kCcNvUndefineSpace)
                                      .U32(kRhPlatform)
                                      .U32(Index)
                                      .PasswordSession(PlatformAuth)
                                      .Finish()));
}

// Splits Data into commands of at most kNvChunk bytes, each with its own password session. 2500
// bytes at Offset 0 go out as 1024, 1024 and 452 bytes at offsets 0, 1024 and 2048. The write is
// not atomic as a whole: if a later piece fails, its code is returned and the earlier pieces stay
// in the index.
uint32_t NvWrite(TpmEngine &Tpm, uint32_t AuthHandle, uint32_t Index, const Bytes &Data, uint16_t Offset,
                 const Bytes &Auth) {
  size_t Done = 0;
  // The body runs once even for empty Data, so the TPM still sees a zero-length write and its
  // verdict on handle and authorization reaches the caller.
  do {
    const size_t Length = std::min(kNvChunk, Data.size() - Done);
    Bytes Chunk(Data.begin() + static_cast<std::ptrdiff_t>(Done),
                Data.begin() + static_cast<std::ptrdiff_t>(Done + Length));
    const uint32_t Rc = ResponseCode(Tpm.Process(CommandWriter(kStSessions, kCcNvWrite)
                                                     .U32(AuthHandle)
                                                     .U32(Index)
                                                     .PasswordSession(Auth)
                                                     .Tpm2b(Chunk)
                                                     .U16(static_cast<uint16_t>(Offset + Done))
                                                     .Finish()));
    if (Rc != 0) return Rc;
    Done += Length;
  } while (Done < Data.size());
  return 0;
}

// Collects the pieces in a local buffer and hands them over only after the last one arrived, so
// *Data is untouched on every error return. As in NvWrite, a Size of 0 still sends one command.
uint32_t NvRead(TpmEngine &Tpm, uint32_t AuthHandle, uint32_t Index, uint16_t Size, uint16_t Offset, Bytes *Data,
                const Bytes &Auth) {
  Bytes Out;
  size_t Done = 0;
  do {
    const size_t Length = std::min<size_t>(kNvChunk, Size - Done);
    ResponseReader R(Tpm.Process(CommandWriter(kStSessions, kCcNvRead)
                                     .U32(AuthHandle)
                                     .U32(Index)
                                     .PasswordSession(Auth)
                                     .U16(static_cast<uint16_t>(Length))
                                     .U16(static_cast<uint16_t>(Offset + Done))
                                     .Finish()));
    // An engine that is off answers with an empty vector, which leaves the reader not Ok; that
    // case becomes kRcFailure instead of a code of 0 that would look like success.
    if (!R.Ok()) return kRcFailure;
    if (R.Code() != 0) return R.Code();
    Bytes Chunk = R.Parameters().Tpm2b();
    // A piece of another length would shift everything after it, since the next offset is computed
    // from Length and not from what arrived.
    if (!R.Ok() || Chunk.size() != Length) return kRcFailure;
    Out.insert(Out.end(), Chunk.begin(), Chunk.end());
    Done += Length;
  } while (Done < Size);
  *Data = std::move(Out);
  return 0;
}

uint32_t PcrRead(TpmEngine &Tpm, uint16_t AlgId, uint32_t PcrIndex, Bytes *Digest) {
  Bytes Select(kPcrSelectBytes, 0);
  // This check must come before the write to Select, which an index of 24 or more would overrun.
  if (PcrIndex / 8 >= Select.size()) return kRcFailure;
  // One bit selects the PCR: for index 10 this is byte 1, bit 2, so the selection is 00 04 00.
  Select[PcrIndex / 8] = static_cast<uint8_t>(1u << (PcrIndex % 8));
  ResponseReader R(Tpm.Process(
      CommandWriter(kStNoSessions, kCcPcrRead).U32(1).U16(AlgId).U8(kPcrSelectBytes).Raw(Select).Finish()));
  // The command carries no session, so the response has no parameter size field and the parameters
  // start right after the header; that is why Parameters() is not called here.
  if (!R.Ok()) return kRcFailure;
  if (R.Code() != 0) return R.Code();
  R.U32();  // pcrUpdateCounter
  const uint32_t Selections = R.U32();
  // The selection echoed by the TPM has to be stepped over to reach the digests. Testing R.Ok()
  // ends the loop at the end of the data even if the count is huge.
  for (uint32_t I = 0; I < Selections && R.Ok(); I++) {
    R.U16();
    R.Raw(R.U8());
  }
  const uint32_t Count = R.U32();
  // A response without digests is still a success: the caller then gets 0 with an empty Digest and
  // must check its size before using it.
  Bytes Value = Count > 0 ? R.Tpm2b() : Bytes{};
  if (!R.Ok()) return kRcFailure;
  *Digest = std::move(Value);
  return 0;
}

// CurrentAuth authorizes the change, NewAuth is a plain parameter. Once this returns 0, later
// commands on the hierarchy have to pass NewAuth in their session.
uint32_t HierarchyChangeAuth(TpmEngine &Tpm, uint32_t Hierarchy, const Bytes &NewAuth, const Bytes &CurrentAuth) {
  return ResponseCode(Tpm.Process(CommandWriter(kStSessions, kCcHierarchyChangeAuth)
                                      .U32(Hierarchy)
                                      .PasswordSession(CurrentAuth)
                                      .Tpm2b(NewAuth)
                                      .Finish()));
}

// Command must already be complete, size field included, as nothing is marshalled or checked here.
// The whole response comes back with its header, or an empty vector if the engine gave none.
Bytes SendRaw(TpmEngine &Tpm, const Bytes &Command) { return Tpm.Process(Command); }

}  // namespace emu::tpm
