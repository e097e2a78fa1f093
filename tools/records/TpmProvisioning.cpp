// SPDX-License-Identifier: BSD-2-Clause-Patent
// Factory provisioning of the run's three NV indices on a TPM, straight to
// the engine under TPM_RH_PLATFORM with the empty platform authorization.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "Emulator/TpmCommands.h"
#include "Emulator/TpmEngine.h"
#include "Emulator/TpmMarshal.h"
#include "Emulator/TpmStateFile.h"
#include "RunRecords.h"

namespace records {

namespace {

constexpr uint32_t kCcNvReadPublic = 0x00000169;
constexpr uint32_t kTpmaNvPpRead = 1u << 16;
constexpr uint32_t kTpmaNvReadLocked = 1u << 31;

// Called before any command is sent, so a powered-off TPM gives this plain message instead of a
// failed exchange. Functions that reach the TPM only through others here get the check from them.
void RequireOn(emu::TpmEngine &Tpm) {
  if (!Tpm.PoweredOn()) throw RecordError("the TPM is powered off; power it on before provisioning");
}

std::string Describe(RecordKind Kind) {
  const RecordInfo &R = Info(Kind);
  return text::Hex(R.NvIndex, 8) + " (" + R.Name + ")";
}

// A hint for the refusals provisioning meets most.
std::string Hint(uint32_t Code) {
  // With bit 7 set, a response code also carries the number of the handle, parameter or session at
  // fault. Keeping bit 7 and the low six bits drops that number: 0x9A2 becomes 0x0A2 and 0x18B
  // becomes 0x08B. Codes without bit 7, such as 0x14C, are compared whole.
  uint32_t Base = Code & 0x080 ? 0x080 | (Code & 0x03F) : Code;
  switch (Base) {
    case 0x14C:
      return ": the index is already defined";
    case 0x14A:
      return ": the index was defined but never written";
    case 0x149:
      return ": the index does not allow platform-authorized access (TPMA_NV_PPREAD/PPWRITE)";
    case 0x08B:
      return ": the index is not defined";
    case 0x08E:
    case 0x0A2:
      return ": the platform authorization is not empty (a run has changed it; power the TPM on again, as "
             "a platform reset, before provisioning)";
    case 0x14B:
      return ": the TPM has no NV space left";
    default:
      return "";
  }
}

// Call it only with a nonzero code. The number goes into the text and also travels as the
// exception's own value, so a caller can tell refusals apart without parsing the message.
[[noreturn]] void Refused(const std::string &Command, RecordKind Kind, uint32_t Code) {
  throw TpmError(Command + " of " + Describe(Kind) + ": " + TpmResponseCodeName(Code) + " (" + text::Hex(Code, 3) +
                     ")" + Hint(Code),
                 Code);
}

std::string AttributeProblem(const RecordInfo &R, uint32_t Attributes, uint16_t Size) {
  std::string Problem;
  auto Add = [&](const std::string &Text) { Problem += (Problem.empty() ? "" : "; ") + Text; };
  if (Size != R.Size) Add("defined with " + std::to_string(Size) + " bytes, the record is " + std::to_string(R.Size));
  if (Attributes & kTpmaNvTypeMask) Add("not an ordinary index (TPM_NT " + std::to_string((Attributes >> 4) & 0xF) + ")");
  if (!(Attributes & kTpmaNvPpRead)) Add("no TPMA_NV_PPREAD: the run's platform-authorized read is refused");
  if (!(Attributes & kTpmaNvPpWrite)) Add("no TPMA_NV_PPWRITE: platform-authorized writes are refused");
  if (Attributes & kTpmaNvReadLocked) Add("read-locked");
  if (Attributes & kTpmaNvWriteLocked) Add("write-locked");
  return Problem;
}

}  // namespace

IndexState ReadIndexState(emu::TpmEngine &Tpm, RecordKind Kind) {
  RequireOn(Tpm);
  const RecordInfo &R = Info(Kind);
  emu::tpm::CommandWriter Command(emu::tpm::kStNoSessions, kCcNvReadPublic);
  Command.U32(R.NvIndex);
  emu::tpm::ResponseReader Response(emu::tpm::SendRaw(Tpm, Command.Finish()));
  IndexState State;
  if (!Response.Ok()) throw TpmError("TPM2_NV_ReadPublic of " + Describe(Kind) + ": no response", 0x101);
  if (Response.Code() != 0) {
    // An index that does not exist is a handle error on the first handle.
    if ((Response.Code() & 0x0BF) == 0x08B) return State;
    Refused("TPM2_NV_ReadPublic", Kind, Response.Code());
  }
  Response.Parameters();
  Response.U16();  // nvPublic.size
  uint32_t Index = Response.U32();
  State.NameAlg = Response.U16();
  State.Attributes = Response.U32();
  Response.Tpm2b();  // authPolicy
  State.Size = Response.U16();
  if (!Response.Ok()) {
    throw TpmError("TPM2_NV_ReadPublic of " + Describe(Kind) + ": malformed response", 0x101);
  }
  State.Defined = true;
  State.NvIndex = Index;
  State.Written = (State.Attributes & kTpmaNvWritten) != 0;
  State.Problem = AttributeProblem(R, State.Attributes, State.Size);
  State.Untrusted = UntrustedBecause(R, {Index, State.Attributes, State.Size});
  return State;
}

// Does not look first whether the index exists: defining it twice ends in a TpmError with code
// 0x14C. The new index holds no data until WriteRecord is called.
void DefineIndex(emu::TpmEngine &Tpm, RecordKind Kind) {
  RequireOn(Tpm);
  const RecordInfo &R = Info(Kind);
  emu::tpm::NvIndexSpec Spec{R.NvIndex, R.Size, R.Attributes};
  uint32_t Code = emu::tpm::NvDefine(Tpm, Spec);
  if (Code != 0) Refused("TPM2_NV_DefineSpace", Kind, Code);
}

// The stored record is lost with the index, and an index that is not defined is refused with a
// TpmError.
void UndefineIndex(emu::TpmEngine &Tpm, RecordKind Kind) {
  RequireOn(Tpm);
  uint32_t Code = emu::tpm::NvUndefine(Tpm, Info(Kind).NvIndex);
  if (Code != 0) Refused("TPM2_NV_UndefineSpace", Kind, Code);
}

// Reads the full record from offset 0 under platform authorization. Callers may rely on getting
// exactly R.Size bytes, since a shorter or longer answer throws.
Bytes ReadRecord(emu::TpmEngine &Tpm, RecordKind Kind) {
  RequireOn(Tpm);
  const RecordInfo &R = Info(Kind);
  Bytes Data;
  uint32_t Code = emu::tpm::NvRead(Tpm, emu::tpm::kRhPlatform, R.NvIndex, R.Size, 0, &Data);
  if (Code != 0) Refused("TPM2_NV_Read", Kind, Code);
  if (Data.size() != R.Size) {
    throw TpmError("TPM2_NV_Read of " + Describe(Kind) + ": " + std::to_string(Data.size()) + " bytes back, asked for " +
                       std::to_string(R.Size),
                   0x101);
  }
  return Data;
}

void WriteRecord(emu::TpmEngine &Tpm, RecordKind Kind, const Bytes &Record, const Bytes &PlatformAuth) {
  RequireOn(Tpm);
  const RecordInfo &R = Info(Kind);
  if (Record.size() != R.Size) {
    throw RecordError(R.Name + ": " + std::to_string(Record.size()) + " bytes to write, the record is " +
                      std::to_string(R.Size) + " bytes");
  }
  uint32_t Code = emu::tpm::NvWrite(Tpm, emu::tpm::kRhPlatform, R.NvIndex, Record, 0, PlatformAuth);
  if (Code != 0) Refused("TPM2_NV_Write", Kind, Code);
}

std::vector<ProvisionStep> PrepareRunIndices(emu::TpmEngine &Tpm) {
  std::vector<ProvisionStep> Steps;
  for (const RecordInfo &R : AllRecords()) {
    IndexState State = ReadIndexState(Tpm, R.Kind);
    std::string Name = text::Hex(R.NvIndex, 8) + " " + R.Name;
    if (!State.Defined) {
      DefineIndex(Tpm, R.Kind);
      Steps.push_back({R.Kind, "defined " + Name + ", " + std::to_string(R.Size) + " bytes, attributes " +
                                   text::Hex(R.Attributes, 8)});
      State = ReadIndexState(Tpm, R.Kind);
    } else if (!(State.Attributes & kTpmaNvPlatformCreate)) {
      throw RecordError(Name + " exists but is not the platform's (attributes " +
                        text::Hex(State.Attributes & ~kTpmaNvWritten, 8) + ", no TPMA_NV_PLATFORMCREATE): " +
                        OwnerIndexRemedy(R));
    } else if (!State.Problem.empty()) {
      throw RecordError(Name + " exists but the run cannot use it: " + State.Problem +
                        " (undefine it and provision again)");
    } else if (!OtherWriters(State.Attributes).empty()) {
      // The run could use it, but so could anyone who wants to silence it.
      throw RecordError(Name + " exists with attributes " + text::Hex(State.Attributes & ~kTpmaNvWritten, 8) +
                        OpenIndexRemedy(R, State.Attributes));
    } else if (!State.Untrusted.empty()) {
      throw RecordError(Name + " exists but the run does not trust it: " + JoinedProblems(State.Untrusted));
    } else {
      Steps.push_back({R.Kind, "kept " + Name + ", defined already with attributes " +
                                   text::Hex(State.Attributes & ~kTpmaNvWritten, 8)});
    }
    if (!State.Written) {
      WriteRecord(Tpm, R.Kind, Bytes(R.Size, 0));
      Steps.push_back({R.Kind, "wrote " + Name + " all zero (a never-written index cannot be read)"});
    }
  }
  return Steps;
}

void WritePair(emu::TpmEngine &Tpm, const Bytes &Reference, const Bytes &SlotList) {
  WriteRecord(Tpm, RecordKind::SlotList, SlotList);
  WriteRecord(Tpm, RecordKind::Reference, Reference);
}

GoldenState CaptureGoldenState(emu::TpmEngine &Tpm, const Bytes &DiskInventory) {
  GoldenState Golden;
  Bytes Current = ReadRecord(Tpm, RecordKind::Current);
  if (std::all_of(Current.begin(), Current.end(), [](uint8_t B) { return B == 0; })) {
    throw RecordError("MetricCurrentRecord is all zero: no run has measured this machine yet; boot it once, then "
                      "capture");
  }
  Golden.Digests = DecodeDigests(RecordKind::Current, Current);
  Golden.Slots = ParseDiskInventory(DiskInventory);
  // Both are checked before either is written, so a bad inventory leaves
  // the TPM as it was.
  Bytes SlotRecord = EncodeSlotList(Golden.Slots);
  WritePair(Tpm, MarkReference(EncodeReference(Golden.Digests), SlotRecord), SlotRecord);
  return Golden;
}

void SetReferenceDigest(emu::TpmEngine &Tpm, uint8_t Metric, const std::optional<Digest> &Value) {
  // Must come before Metrics()[Metric] below, which does no range check of its own.
  if (Metric >= Metrics().size()) throw RecordError("metric index " + std::to_string(Metric) + ", the metrics are 0-7");
  Bytes Record = ReadRecord(Tpm, RecordKind::Reference);
  // No value means the metric's place is overwritten with a value-initialised Digest; the other
  // metrics keep the bytes just read.
  Digest D = Value.value_or(Digest{});
  std::copy(D.begin(), D.end(), Record.begin() + Metrics()[Metric].ReferenceOffset);
  WriteRecord(Tpm, RecordKind::Reference, Record);
}

namespace {

// The entries the run reads; a Count above 30 cannot be edited safely.
std::vector<SlotEntry> EditableEntries(const SlotList &List) {
  // Count equal to the number of entries held is still valid. One more, say 31 with 30 held, would
  // make the range below run past the end.
  if (List.Count > List.Entries.size()) {
    throw RecordError("OemTpmNv2: Count " + std::to_string(List.Count) + " is above the " +
                      std::to_string(List.Entries.size()) + " entries it holds; write a whole slot list instead");
  }
  // Entries beyond Count are dropped, so an edit does not bring stale ones back into use.
  return std::vector<SlotEntry>(List.Entries.begin(), List.Entries.begin() + List.Count);
}

// An edited slot list belongs with the reference it is edited beside: a
// marked reference is marked anew, so the pair stays one.
void WriteSlotEdit(emu::TpmEngine &Tpm, const Bytes &SlotList) {
  const Bytes Reference = ReadRecord(Tpm, RecordKind::Reference);
  if (PairOf(Reference, SlotList) == PairState::Unmarked) {
    WriteRecord(Tpm, RecordKind::SlotList, SlotList);
  } else {
    WritePair(Tpm, MarkReference(Reference, SlotList), SlotList);
  }
}

}  // namespace

void SetSlotEntry(emu::TpmEngine &Tpm, const SlotEntry &Entry) {
  std::vector<SlotEntry> Entries = EditableEntries(DecodeSlotList(ReadRecord(Tpm, RecordKind::SlotList)));
  auto Same = std::find_if(Entries.begin(), Entries.end(), [&](const SlotEntry &E) { return E.Key == Entry.Key; });
  if (Same != Entries.end()) {
    *Same = Entry;
  } else {
    if (Entries.size() == 30) throw RecordError("OemTpmNv2: all 30 entries are in use");
    Entries.push_back(Entry);
  }
  WriteSlotEdit(Tpm, EncodeSlotList(Entries));
}

void ClearSlotEntry(emu::TpmEngine &Tpm, uint8_t Controller, uint8_t Slot) {
  std::vector<SlotEntry> Entries = EditableEntries(DecodeSlotList(ReadRecord(Tpm, RecordKind::SlotList)));
  SlotEntry Wanted = MakeSlotEntry(Controller, Slot, "");
  auto Same = std::find_if(Entries.begin(), Entries.end(), [&](const SlotEntry &E) { return E.Key == Wanted.Key; });
  if (Same == Entries.end()) {
    throw RecordError("OemTpmNv2: no entry for c" + std::to_string(Controller) + " s" + std::to_string(Slot));
  }
  Entries.erase(Same);
  WriteSlotEdit(Tpm, EncodeSlotList(Entries));
}

Bytes ReadRecordFromStateFile(const std::string &StateFile, RecordKind Kind) {
  struct stat Info {};
  if (stat(StateFile.c_str(), &Info) != 0) {
    throw RecordError(StateFile + ": no such TPM state file");
  }
  try {
    // Reading never writes: the power-on's own NV commits stay in memory.
    emu::TpmEngine Tpm(StateFile, emu::StateWrites::OnSave);
    // ReadRecord refuses a TPM that is powered off, so this must come first.
    Tpm.PowerOn();
    Bytes Record = ReadRecord(Tpm, Kind);
    Tpm.PowerOff();
    return Record;
  } catch (const RecordError &) {
    // Passed on unchanged; handlers are tried in order, so this one has to stand before the
    // general one, which would put the file name in front.
    throw;
  } catch (const emu::tpm::StateFileError &Error) {
    throw RecordError(Error.what());  // names the file already
  } catch (const std::exception &Error) {
    throw RecordError(StateFile + ": " + Error.what());
  }
}

}  // namespace records
