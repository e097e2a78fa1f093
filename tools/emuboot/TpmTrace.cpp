// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "TpmTrace.h"

#include <cstddef>
#include <optional>
#include <string>

#include "HexText.h"
#include "RunRecords.h"

namespace emuboot {
namespace {

using tooltext::Hex;

using Json = nlohmann::json;

constexpr size_t kHeaderSize = 10;  // tag, size, command or response code
constexpr uint32_t kCcHierarchyChangeAuth = 0x00000129;
constexpr uint16_t kCmosIndexPort = 0x72;
constexpr uint16_t kCmosDataPort = 0x73;

struct CommandInfo {
  uint32_t Code;
  const char *Name;
  unsigned Handles;  // handles in the command's handle area
};

constexpr CommandInfo kCommands[] = {
    {0x00000121, "TPM2_HierarchyControl", 1}, {0x00000122, "TPM2_NV_UndefineSpace", 2},
    {0x00000129, "TPM2_HierarchyChangeAuth", 1}, {0x0000012A, "TPM2_NV_DefineSpace", 1},
    {0x00000137, "TPM2_NV_Write", 2},         {0x00000143, "TPM2_SelfTest", 0},
    {0x00000144, "TPM2_Startup", 0},          {0x0000014E, "TPM2_NV_Read", 2},
    {0x00000169, "TPM2_NV_ReadPublic", 1},    {0x0000017A, "TPM2_GetCapability", 0},
    {0x0000017B, "TPM2_GetRandom", 0},        {0x0000017E, "TPM2_PCR_Read", 0},
    {0x00000182, "TPM2_PCR_Extend", 1}};

/** The command's entry in kCommands, or nullptr for one this table does not know. */
const CommandInfo *Lookup(uint32_t Code) {
  for (const CommandInfo &C : kCommands) {
    if (C.Code == Code) return &C;
  }
  return nullptr;
}

/** Big-endian u32 at Offset; nullopt when the bytes end before it. */
std::optional<uint32_t> Be32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  if (Bytes.size() < Offset + 4) return std::nullopt;
  return uint32_t(Bytes[Offset]) << 24 | uint32_t(Bytes[Offset + 1]) << 16 | uint32_t(Bytes[Offset + 2]) << 8 |
         Bytes[Offset + 3];
}

/** Big-endian u16 at Offset; nullopt when the bytes end before it. */
std::optional<uint16_t> Be16(const std::vector<uint8_t> &Bytes, size_t Offset) {
  if (Bytes.size() < Offset + 2) return std::nullopt;
  return uint16_t(Bytes[Offset] << 8 | Bytes[Offset + 1]);
}

/** The newAuth buffer of a TPM2_HierarchyChangeAuth command: after the one
    handle and the authorization area whose size precedes it. */
std::optional<std::vector<uint8_t>> NewAuthorization(const std::vector<uint8_t> &Command) {
  const std::optional<uint32_t> AreaSize = Be32(Command, kHeaderSize + 4);
  if (!AreaSize) return std::nullopt;
  const size_t SizeAt = kHeaderSize + 8 + size_t(*AreaSize);
  const std::optional<uint16_t> Size = Be16(Command, SizeAt);
  if (!Size || Command.size() < SizeAt + 2 + *Size) return std::nullopt;
  return std::vector<uint8_t>(Command.begin() + SizeAt + 2, Command.begin() + SizeAt + 2 + *Size);
}

}  // namespace

Json TpmCommandTrace(const std::vector<emu::TpmExchange> &Traffic) {
  Json Out = Json::array();
  for (const emu::TpmExchange &X : Traffic) {
    Json J = {{"size", X.Command.size()}};
    const std::optional<uint32_t> Code = Be32(X.Command, 6);
    const CommandInfo *Info = Code ? Lookup(*Code) : nullptr;
    J["command"] = Info != nullptr ? std::string(Info->Name) : Code ? Hex(*Code, 8) : std::string("(short command)");
    Json Handles = Json::array();
    for (unsigned I = 0; Info != nullptr && I < Info->Handles; ++I) {
      const std::optional<uint32_t> Handle = Be32(X.Command, kHeaderSize + 4 * I);
      if (Handle) Handles.push_back(Hex(*Handle, 8));
    }
    J["handles"] = Handles;
    const std::optional<uint32_t> Rc = Be32(X.Response, 6);
    J["response"] = Rc ? Json(Hex(*Rc, 3) + " (" + records::TpmResponseCodeName(*Rc) + ")") : Json(nullptr);
    Out.push_back(J);
  }
  return Out;
}

Json CmosWrite(const std::vector<std::pair<uint16_t, uint8_t>> &PortWrites,
               const std::vector<emu::TpmExchange> &Traffic) {
  std::vector<uint8_t> Data;
  Json Indices = Json::array();
  std::optional<uint8_t> Index;
  for (const auto &[Port, Value] : PortWrites) {
    if (Port == kCmosIndexPort) {
      Index = Value;
    } else if (Port == kCmosDataPort) {
      Data.push_back(Value);
      Indices.push_back(Index ? Json(Hex(*Index, 2)) : Json());
    }
  }
  std::optional<std::vector<uint8_t>> Sent;
  for (const emu::TpmExchange &X : Traffic) {
    if (Be32(X.Command, 6) == kCcHierarchyChangeAuth) Sent = NewAuthorization(X.Command);
  }
  // The bytes themselves are the platform's new secret: only their count,
  // where they went and whether they match are shown.
  return {{"bytes", Data.size()},
          {"indices", Indices},
          {"equals_new_authorization", Sent ? Json(*Sent == Data && !Data.empty()) : Json(nullptr)}};
}

}  // namespace emuboot
