// SPDX-License-Identifier: BSD-2-Clause-Patent
// corvane-nv's event-log parser. Two kinds of input, by the first byte:
//   even: a boot described by the input (the banks the log names, then
//         events: PCR, type, data). Each measured event goes to a real TPM
//         (libtpms, TPM2_PCR_Event) and into the log with the digests the
//         TPM returns, as firmware logs; checked: the parse succeeds,
//         replays every bank to the TPM's own PCR 6, and finds the one
//         inventory event's data (more than one is refused as bad input);
//   odd:  the rest of the input is the log itself; checked: no memory or
//         undefined-behaviour error, any refusal is the tool's bad-input
//         error, and a parse that succeeds has a full-size digest per bank.
#include <openssl/evp.h>

#include <cstring>
#include <optional>

#include "Emulator/Tcg2EventLog.h"
#include "Emulator/TpmCommands.h"
#include "Emulator/TpmEngine.h"
#include "Emulator/TpmMarshal.h"
#include "EventLog.h"
#include "FuzzInput.h"
#include "ToolError.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kBanks[][2] = {{0x0004, 20}, {0x000B, 32}, {0x000C, 48}, {0x000D, 64}};
constexpr uint32_t kPcrs[] = {0, 6, 7};
constexpr uint32_t kTypes[] = {emu::tpm::kEvNoAction, corvanenv::kInventoryEventType, 0x0000000D, 0x80000008};
constexpr uint32_t kCcPcrEvent = 0x13C;

void Check(bool Ok, const char *What) {
  if (!Ok) {
    std::fprintf(stderr, "EventLog fuzz: %s\n", What);
    __builtin_trap();
  }
}

// The TPM's one TPM (libtpms is process-wide), made afresh per input.
emu::TpmEngine &FreshTpm() {
  static emu::TpmEngine *Tpm = new emu::TpmEngine();
  Tpm->PowerOn();
  return *Tpm;
}

// TPM2_PCR_Event: the TPM hashes Data into every bank of the PCR and
// returns those digests.
std::vector<emu::tpm::EventDigest> PcrEvent(emu::TpmEngine &Tpm, uint32_t Pcr, const Bytes &Data) {
  emu::tpm::ResponseReader R(Tpm.Process(
      emu::tpm::CommandWriter(emu::tpm::kStSessions, kCcPcrEvent).U32(Pcr).PasswordSession().Tpm2b(Data).Finish()));
  Check(R.Ok() && R.Code() == 0, "TPM2_PCR_Event failed");
  R.Parameters();
  std::vector<emu::tpm::EventDigest> Out;
  const uint32_t Count = R.U32();
  for (uint32_t I = 0; I < Count && R.Ok(); I++) {
    const uint16_t Alg = R.U16();
    for (const auto &Bank : kBanks) {
      if (Bank[0] == Alg) Out.push_back({Alg, R.Raw(Bank[1])});
    }
  }
  Check(R.Ok() && Out.size() == Count, "TPM2_PCR_Event answer");
  return Out;
}

void Described(fuzz::FuzzInput &In) {
  // The banks the log names: a non-empty subset of the TPM's four.
  uint8_t Mask = In.U8() & 0x0F;
  if (Mask == 0) Mask = 0x02;
  std::vector<std::pair<uint16_t, uint16_t>> Algorithms;
  for (size_t I = 0; I < 4; I++) {
    if (Mask & (1u << I)) Algorithms.emplace_back(kBanks[I][0], kBanks[I][1]);
  }
  emu::TpmEngine &Tpm = FreshTpm();
  emu::tpm::Tcg2EventLog Log(64 * 1024, Algorithms);
  std::optional<Bytes> Inventory;
  unsigned Inventories = 0;
  for (unsigned Event = 0; Event < 24 && !In.Empty(); Event++) {
    const uint32_t Pcr = kPcrs[In.Choice(3)];
    const uint32_t Type = kTypes[In.Choice(4)];
    Bytes Data = In.Chunk();
    if (Data.size() > 1024) Data.resize(1024);  // TPM2_PCR_Event's limit
    std::vector<emu::tpm::EventDigest> Digests;
    if (Type == emu::tpm::kEvNoAction) {
      for (const auto &[Alg, Size] : Algorithms) Digests.push_back({Alg, Bytes(Size, 0)});
    } else {
      for (const emu::tpm::EventDigest &D : PcrEvent(Tpm, Pcr, Data)) {
        for (const auto &A : Algorithms) {
          if (A.first == D.AlgId) Digests.push_back(D);
        }
      }
    }
    Check(Log.Append(Pcr, Type, Digests, Data.data(), Data.size()), "log area full");
    if (Pcr == corvanenv::kInventoryPcr && Type == corvanenv::kInventoryEventType) {
      Inventory = Data;
      Inventories++;
    }
  }
  corvanenv::Pcr6Log Parsed;
  try {
    Parsed = corvanenv::ParsePcr6Log(Log.Bytes(), "log");
  } catch (const corvanenv::ToolError &Error) {
    Check(Inventories > 1 && Error.ExitStatus() == corvanenv::kExitBadInput, "a well-formed log was refused");
    return;
  }
  Check(Inventories <= 1, "two inventory events accepted");
  Check(Parsed.Inventory == Inventory, "inventory event data");
  Check(Parsed.Replayed.size() == Algorithms.size(), "a bank the log names was not replayed");
  for (const auto &[Alg, Value] : Parsed.Replayed) {
    Bytes Pcr6;
    Check(emu::tpm::PcrRead(Tpm, Alg, 6, &Pcr6) == 0, "PCR_Read");
    Check(Value == Pcr6, "the replay differs from the TPM's PCR 6");
  }
}

void Raw(fuzz::FuzzInput &In) {
  try {
    corvanenv::Pcr6Log Parsed = corvanenv::ParsePcr6Log(In.Rest(), "log");
    for (const auto &[Alg, Value] : Parsed.Replayed) {
      bool Known = false;
      for (const auto &Bank : kBanks) Known |= Bank[0] == Alg && Value.size() == Bank[1];
      Check(Known || (Alg == 0x0012 && Value.size() == 32), "a replayed bank of the wrong size");
    }
  } catch (const corvanenv::ToolError &Error) {
    Check(Error.ExitStatus() == corvanenv::kExitBadInput, "a parse refusal that is not bad input");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  if ((In.U8() & 1) == 0) {
    Described(In);
  } else {
    Raw(In);
  }
  return 0;
}
