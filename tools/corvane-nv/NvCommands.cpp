// SPDX-License-Identifier: BSD-2-Clause-Patent
// define, capture/accept, show/diff over a TpmLink.
#include "NvCommands.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "EventLog.h"
#include "RunView.h"
#include "ToolFiles.h"
#include "ToolError.h"
#include "TpmLink.h"

namespace corvanenv {

namespace {

using Json = nlohmann::json;
using rec::kTpmaNvWritten;
// Position of the SnHash metric among the decoded digests.
constexpr uint8_t kSnHash = 5;

/** "0x01800107 (MetricReferenceRecord)". */
std::string Named(const rec::RecordInfo &R) { return text::Hex(R.NvIndex, 8) + " (" + R.Name + ")"; }

/** Prints the JSON document or the text lines. */
void Emit(const Output &Out, const Json &Document, const std::vector<std::string> &Lines) {
  if (Out.Json) {
    std::cout << Document.dump(2) << "\n";
  } else {
    for (const std::string &Line : Lines) std::cout << Line << "\n";
  }
}

/** True when every byte is zero. */
bool AllZero(const Bytes &Data) {
  // Empty data also counts as all zero.
  return std::all_of(Data.begin(), Data.end(), [](uint8_t B) { return B == 0; });
}

/** A whole record read with the index's own (empty) authorization, which needs no platform value. */
Bytes ReadRecord(TpmLink &Tpm, rec::RecordKind Kind) {
  const rec::RecordInfo &R = rec::Info(Kind);
  return Tpm.Read(R.NvIndex, R.Size, Secret(), "reading " + Named(R), /*IndexAuth=*/true);
}

/**
  The disks of the inventory the current record's SnHash was measured from,
  found in the log by its content; none when the run measured none.
**/
std::vector<rec::SlotEntry> DisksOfCurrent(const Pcr6Log &Log, const Bytes &CurrentRecord, const std::string &Path) {
  const rec::MetricDigests Current = rec::DecodeDigests(rec::RecordKind::Current, CurrentRecord);
  const std::optional<Bytes> Inventory = InventoryOfSnHash(Log, Current[kSnHash], Path);
  if (!Inventory) return {};
  try {
    return rec::ParseDiskInventory(*Inventory);
  } catch (const rec::RecordError &Error) {
    BadInput(Path + ": the PCR 6 inventory event does not hold a disk inventory: " + Error.what());
  }
}

// Beside the kept copies while define --replace has the owner hierarchy off.
constexpr char kOwnerOffSuffix[] = ".owner-off";

/** Where define --replace keeps R's record: KeepPrefix.0x0180010N.bin. */
std::string KeptCopyPath(const std::string &KeepPrefix, const rec::RecordInfo &R) {
  return KeepPrefix + "." + text::Hex(R.NvIndex, 8) + ".bin";
}

/** The record kept at Path; none when there is no file. Refuses (1) one that is not a whole record. */
std::optional<Bytes> ReadKeptCopy(const std::string &Path, const rec::RecordInfo &R) {
  struct stat Info {};
  if (::lstat(Path.c_str(), &Info) != 0 && errno == ENOENT) return std::nullopt;
  Bytes Data;
  try {
    Data = toolfiles::ReadRegularFile(Path, R.Size + 1u, "record copy");
  } catch (const toolfiles::FileError &Error) {
    RuntimeFailure(text::Printable(Path) + " (where define --replace keeps " + Named(R) + "'s record): " +
                   Error.Reason() + "; nothing was changed");
  }
  if (Data.size() != R.Size) {
    RuntimeFailure(text::Printable(Path) + " (where define --replace keeps " + Named(R) + "'s record) holds " +
                   std::to_string(Data.size()) + " bytes, the record is " + std::to_string(R.Size) +
                   "; nothing was changed: move it away, then define again");
  }
  return Data;
}

/** One record from a dump file, its size checked. */
Bytes ReadDump(const std::string &Path, rec::RecordKind Kind) {
  Bytes Data;
  try {
    Data = rec::ReadDumpFile(Path);
  } catch (const rec::RecordError &Error) {
    BadInput(Error.what());
  }
  const rec::RecordInfo &R = rec::Info(Kind);
  // The size must match exactly, so a truncated dump, or one of a record with a different size, is
  // refused before it is decoded.
  if (Data.size() != R.Size) {
    BadInput(Path + ": " + std::to_string(Data.size()) + " bytes, but " + R.Name + " is " + std::to_string(R.Size) +
             " bytes (as tpm2_nvread -s " + std::to_string(R.Size) + " -o FILE " + text::Hex(R.NvIndex, 8) +
             " writes it)");
  }
  return Data;
}

/** An index the run could use but that someone besides the platform may also write (the former 0x42050005). */
bool OpenForOthers(const NvPublicInfo &State, const rec::RecordInfo &R) {
  const uint32_t Attributes = State.Attributes & ~kTpmaNvWritten;
  return State.Size == R.Size && !rec::OtherWriters(Attributes).empty() &&
         (Attributes & ~rec::kTpmaNvOtherWrite) == R.Attributes;
}

/** The public area as the records library's trust rule takes it. */
rec::NvPublicArea AreaOf(const NvPublicInfo &Public) { return {Public.Index, Public.Attributes, Public.Size}; }

/** One record's index as TPM2_NV_ReadPublic finds it, and why the run would not trust it. */
struct IndexView {
  const rec::RecordInfo *R = nullptr;
  std::optional<NvPublicInfo> Public;  // none: not defined
  std::vector<std::string> Untrusted;  // empty: the run trusts it
  bool Trusted() const { return Public && Untrusted.empty(); }
};

std::vector<IndexView> ReadIndices(TpmLink &Tpm) {
  std::vector<IndexView> Out;
  for (const rec::RecordInfo &R : rec::AllRecords()) {
    IndexView V{&R, Tpm.ReadPublic(R.NvIndex), {}};
    if (V.Public) V.Untrusted = rec::UntrustedBecause(R, AreaOf(*V.Public));
    Out.push_back(V);
  }
  return Out;
}

/** What is wrong with an index the run would not trust, and what mends it; "" when it trusts it. */
std::string IndexWarning(const IndexView &V) {
  const rec::RecordInfo &R = *V.R;
  const std::string Index = text::Hex(R.NvIndex, 8);
  if (!V.Public) {
    return "index " + Named(R) + " is not defined: the run cannot " +
           (R.Kind == rec::RecordKind::Current ? "write it" : "read it") + "; corvane-nv define defines it";
  }
  if (V.Untrusted.empty()) return "";
  const uint32_t Attributes = V.Public->Attributes & ~kTpmaNvWritten;
  std::string Remedy;
  if (!(Attributes & rec::kTpmaNvPlatformCreate)) {
    Remedy = rec::OwnerIndexRemedy(R);
  } else if (OpenForOthers(*V.Public, R)) {
    Remedy = "corvane-nv define --replace defines it anew with " + text::Hex(R.Attributes, 8) + " and keeps its record";
  } else {
    Remedy = "the platform undefines it (tpm2_nvundefine -C p " + Index + ") and corvane-nv define defines it again";
  }
  return "index " + Named(R) + " has attributes " + text::Hex(Attributes, 8) + " and " +
         std::to_string(V.Public->Size) + " bytes: the run does not trust it: " + rec::JoinedProblems(V.Untrusted) +
         "; " + Remedy;
}

/** Refuses (exit 1) a capture or accept while the run would not trust one of the indices. */
void RequireTrustedIndices(const std::vector<IndexView> &Indices, const std::string &Verb) {
  std::string Why;
  for (const IndexView &V : Indices) {
    if (!V.Trusted()) Why += (Why.empty() ? "" : ". ") + IndexWarning(V);
  }
  if (!Why.empty()) RuntimeFailure(Verb + ": nothing was written: " + Why);
}

/**
  Data as a new file at Path, mode 0600, whole or not at all (written beside
  it, then linked into place); a file already there is never replaced, as it
  may be the copy an earlier failed run left.
**/
void KeepFile(const std::string &Path, const Bytes &Data) {
  try {
    toolfiles::TempFile Copy(Path, toolfiles::kPrivateMode, "record copy");
    Copy.Write(Data.data(), Data.size());
    Copy.CommitNew();
  } catch (const toolfiles::FileError &Error) {
    if (Error.Problem() == toolfiles::FileError::Kind::Exists) {
      RuntimeFailure(Path +
                     " exists already (the copy an earlier define --replace kept?); nothing was changed. "
                     "Write it back or move it away, then run define --replace again");
    }
    RuntimeFailure(Path + ": the record cannot be kept there: " + Error.Reason() + "; nothing was changed");
  }
}

/**
  define --replace: every open index's record is first kept in a file, then
  each index is undefined, defined anew with the run's attributes, written
  back and read back. Returns, per open index, what was done. On a failure
  it throws saying what each index holds, where its record is and how to put
  it back.
**/
std::vector<std::string> ReplaceOpenIndices(TpmLink &Tpm, const std::vector<size_t> &Open,
                                            const std::vector<std::optional<NvPublicInfo>> &States, const Secret &Auth,
                                            const AuthSource &AuthFrom, const std::string &KeepPrefix) {
  struct Conversion {
    const rec::RecordInfo *R;
    uint32_t OldAttributes;
    std::optional<Bytes> Record;  // none: never written
    std::string File;
    bool Done = false;
  };
  std::vector<Conversion> Plan;
  for (size_t I : Open) {
    const rec::RecordInfo &R = rec::AllRecords()[I];
    Conversion C{&R, States[I]->Attributes & ~kTpmaNvWritten, std::nullopt, "", false};
    if (States[I]->Attributes & kTpmaNvWritten) C.Record = ReadRecord(Tpm, R.Kind);
    Plan.push_back(C);
  }
  // Every record is safe in its file before any index is touched; when one
  // cannot be kept, nothing is changed and the copies made so far go again.
  for (Conversion &C : Plan) {
    const std::string File = KeptCopyPath(KeepPrefix, *C.R);
    // A copy an earlier run kept of this very record (it was cut off before
    // undefining the index) is the copy this run needs; one of a never-written
    // index is its record.
    std::optional<Bytes> Earlier;
    try {
      Earlier = ReadKeptCopy(File, *C.R);
    } catch (const ToolError &) {
      // Refused below, naming it, as any other file in the way.
    }
    if (Earlier && (!C.Record || *Earlier == *C.Record)) {
      C.Record = Earlier;
      C.File = File;
      continue;
    }
    if (!C.Record) continue;
    try {
      KeepFile(File, *C.Record);
    } catch (const ToolError &) {
      for (const Conversion &Made : Plan) {
        if (!Made.File.empty()) ::unlink(Made.File.c_str());
      }
      throw;
    }
    C.File = File;
  }
  // The gap between UndefineSpace and DefineSpace is closed: with the owner
  // hierarchy off, no one but the platform can define an index meanwhile. A
  // marker beside the copies says this run turned it off, so that a later
  // define puts it back on when this one is cut off.
  if (Plan.empty()) return {};
  const std::string OwnerMarker = KeepPrefix + kOwnerOffSuffix;
  const bool OwnerWasOn = Tpm.OwnerEnabled() || ::access(OwnerMarker.c_str(), F_OK) == 0;
  if (OwnerWasOn) {
    // The marker first: a run cut off right after the command still leaves it.
    if (::access(OwnerMarker.c_str(), F_OK) != 0) KeepFile(OwnerMarker, {});
    const uint32_t Code = Tpm.EnableOwner(false, Auth);
    if (Code != 0) {
      ::unlink(OwnerMarker.c_str());
      for (const Conversion &Made : Plan) {
        if (!Made.File.empty()) ::unlink(Made.File.c_str());
      }
      RuntimeFailure("define --replace: TPM2_HierarchyControl (the owner hierarchy off while the indices are "
                     "undefined) with " + DescribeAuth(AuthFrom) + ": " + DescribeTpmCode(Code) +
                     ". Nothing was changed");
    }
  }
  std::vector<std::string> Did;
  for (Conversion &C : Plan) {
    const rec::RecordInfo &R = *C.R;
    enum class Stage { Old, Undefined, Empty, Written } At = Stage::Old;
    try {
      uint32_t Code = Tpm.Undefine(R.NvIndex, Auth);
      if (Code != 0)
        RuntimeFailure("TPM2_NV_UndefineSpace with " + DescribeAuth(AuthFrom) + ": " + DescribeTpmCode(Code));
      At = Stage::Undefined;
      Code = Tpm.Define(R.NvIndex, R.Size, R.Attributes, Auth);
      if (Code != 0)
        RuntimeFailure("TPM2_NV_DefineSpace with " + DescribeAuth(AuthFrom) + ": " + DescribeTpmCode(Code));
      At = Stage::Empty;
      const Bytes Record = C.Record.value_or(Bytes(R.Size, 0));
      Tpm.Write(R.NvIndex, Record, Auth, "writing the record back");
      At = Stage::Written;
      if (ReadRecord(Tpm, R.Kind) != Record) RuntimeFailure("the record read back differs from the one kept");
    } catch (const ToolError &Error) {
      const bool NothingChanged = At == Stage::Old && &C == &Plan.front();
      std::string Message = "define --replace of " + Named(R) + ": " + Error.what() + ". ";
      if (NothingChanged) {
        for (const Conversion &Made : Plan) {
          if (!Made.File.empty()) ::unlink(Made.File.c_str());
        }
        RuntimeFailure(Message + "Nothing was changed");
      }
      const std::string Index = text::Hex(R.NvIndex, 8);
      const std::string File = text::Printable(C.File);
      // The authorization goes to tpm2-tools as hex made from the file by the
      // operator's shell: "file:" stops at the first zero byte, which one
      // random authorization in sixteen holds, and the value is never printed.
      const std::string AuthArg = "-P \"hex:$(od -An -v -tx1 AUTH | tr -d ' \\n')\"";
      const std::string Define = "tpm2_nvdefine -C p " + AuthArg + " -s " + std::to_string(R.Size) +
                                 " -a 'ppwrite|ppread|authread|no_da|platformcreate' " + Index;
      const std::string Write = "tpm2_nvwrite -C p " + AuthArg + " -i " + File + " " + Index;
      switch (At) {
        case Stage::Old:
          Message += Named(R) + " is still defined with its old attributes and holds its record";
          break;
        case Stage::Undefined: {
          std::optional<NvPublicInfo> Now;
          try {
            Now = Tpm.ReadPublic(R.NvIndex);
          } catch (const ToolError &) {
            // The link itself may be what broke: say what is known.
          }
          if (Now && !(Now->Attributes & rec::kTpmaNvPlatformCreate)) {
            Message += Named(R) + " was taken meanwhile by an index the platform did not make (attributes " +
                       text::Hex(Now->Attributes & ~kTpmaNvWritten, 8) + "): " + rec::OwnerIndexRemedy(R) +
                       (C.Record ? "; its record is kept in " + File : "");
            break;
          }
          Message += Named(R) + (Now ? " is defined, not by this run" : " is not defined now") +
                     (C.Record ? "; its record is kept in " + File +
                                     ", which corvane-nv define puts back. By hand: " + Define + " && " + Write
                               : "; it had never been written: " + Define + " defines it");
          break;
        }
        case Stage::Empty:
        case Stage::Written:
          Message += Named(R) + " is defined anew with " + text::Hex(R.Attributes, 8) +
                     (At == Stage::Empty ? " but not written" : " but does not hold its record") +
                     (C.Record ? "; its record is kept in " + File + ". To put it back: " + Write : "");
          break;
      }
      std::string Pending;
      for (const Conversion &Other : Plan) {
        if (Other.R == C.R) continue;
        Message += ". " + Named(*Other.R) + (Other.Done ? " was replaced already" : " is untouched");
        if (!Other.Done && Other.Record) Pending += " " + text::Printable(Other.File);
      }
      if (At == Stage::Old && C.Record) Pending += " " + File;
      Message += " (AUTH: a file with the platform authorization; tpm2-tools take -T for the TPM). ";
      // The owner hierarchy comes back on only where no handle is left open.
      bool OwnerOn = !OwnerWasOn;
      if (OwnerWasOn && At != Stage::Undefined) {
        try {
          OwnerOn = Tpm.EnableOwner(true, Auth) == 0;
        } catch (const ToolError &) {
        }
        if (OwnerOn) ::unlink(OwnerMarker.c_str());
      }
      if (!OwnerOn) {
        Message += "The owner hierarchy stays off (TPM2_HierarchyControl), so that no one else can define an index "
                   "at the handle, until corvane-nv define finishes or the next boot (TPM2_Startup(CLEAR)). ";
      }
      if (!Pending.empty())
        Message += "The copies of the indices that still hold their records can go (rm" + Pending + "); ";
      RuntimeFailure(Message + "then run define --replace again for those still to convert");
    }
    C.Done = true;
    // The index holds its record again: the copy has done its job.
    if (C.Record) ::unlink(C.File.c_str());
    Did.push_back("replaced: attributes " + text::Hex(C.OldAttributes, 8) + ", which let " +
                  rec::OtherWriters(C.OldAttributes) + " write it too, now " + text::Hex(R.Attributes, 8) +
                  (C.Record
                       ? ", its record kept meanwhile in " + text::Printable(C.File) + ", written back and read back"
                       : ", written with zeros (it had never been written)"));
  }
  // The owner hierarchy goes back on at the end of define, by the marker.
  return Did;
}

/** What the TPM's pair is, for a message after a capture or accept stopped. */
std::string PairNow(const Bytes &Reference, const Bytes &SlotList, const Bytes &NewReference, const Bytes &NewSlotList) {
  const rec::PairState State = rec::PairOf(Reference, SlotList);
  if (State == rec::PairState::Mixed || State == rec::PairState::Interrupted) {
    return "the TPM holds " + std::string(State == rec::PairState::Mixed ? "a mixed" : "an interrupted") +
           " pair, which every corvane-nv command names; the next boot compares the slots against the slot list "
           "there and reports what differs";
  }
  if (Reference == NewReference && SlotList == NewSlotList) return "the TPM holds the new pair of records";
  return "the TPM holds the old pair of records";
}

/**
  Writes the pair so that a stop after any write leaves one the next boot
  reports on and every tool names: first the reference with SnHash all 0xFF
  (a boot then compares the slots against whatever slot list is there),
  then the slot list, then the reference; each marked with the slot list
  (rec::MarkReference). Nothing is undone after a failure: a kill or power
  loss could not undo either, and the next capture or accept completes the
  pair. The message says what the TPM holds, read over a new connection (the
  old one may be what broke).
**/
void WritePairInOrder(const std::string &Tcti, std::unique_ptr<TpmLink> &Tpm, const Bytes &Reference,
                      const Bytes &SlotList, const Secret &Auth, const AuthSource &AuthFrom, const std::string &Verb) {
  const rec::RecordInfo &RefInfo = rec::Info(rec::RecordKind::Reference);
  const rec::RecordInfo &SlotInfo = rec::Info(rec::RecordKind::SlotList);
  const Bytes First = rec::InterruptedReference(Reference);
  const std::pair<const rec::RecordInfo *, const Bytes *> Steps[] = {
      {&RefInfo, &First}, {&SlotInfo, &SlotList}, {&RefInfo, &Reference}};
  std::string Failure;
  try {
    for (const auto &[R, Data] : Steps) {
      Tpm->Write(R->NvIndex, *Data, Auth, Verb + ": writing " + Named(*R) + " with " + DescribeAuth(AuthFrom));
    }
    if (ReadRecord(*Tpm, rec::RecordKind::Reference) != Reference ||
        ReadRecord(*Tpm, rec::RecordKind::SlotList) != SlotList) {
      RuntimeFailure(Verb + ": the records read back differ from what was written");
    }
    return;
  } catch (const ToolError &Error) {
    Failure = Error.what();
  }
  std::string Holds;
  try {
    Tpm.reset();
    Tpm = std::make_unique<TpmLink>(Tcti);
    Holds = PairNow(ReadRecord(*Tpm, rec::RecordKind::Reference), ReadRecord(*Tpm, rec::RecordKind::SlotList),
                    Reference, SlotList);
  } catch (const ToolError &Error) {
    Holds = "the records cannot be read again (" + std::string(Error.what()) +
            "): the TPM holds the old pair or one marked as interrupted or mixed, which corvane-nv show names";
  }
  RuntimeFailure(Failure + "; " + Holds + ". Run the same " + Verb + " again: it writes both");
}

/** "paired", "mixed", ...: the pair's state in JSON. */
std::string PairName(rec::PairState State) {
  switch (State) {
    case rec::PairState::Paired:
      return "paired";
    case rec::PairState::Mixed:
      return "mixed";
    case rec::PairState::Interrupted:
      return "interrupted";
    default:
      return "unmarked";
  }
}

/**
  Ties the log to the TPM's current boot: PCR 6 replayed from its events
  equals the TPM's; or, when PCR 6 no longer can (reset since the boot, or
  extended after it) and the user says so, the log's inventory is the one the
  current record's SnHash was measured from. Returns how it was tied; refuses
  otherwise, naming what happened to PCR 6 where the inventory shows the log
  is not at fault.
**/
std::string TieLog(const Pcr6Log &Log, const std::map<uint16_t, Bytes> &Pcr6, const Bytes &CurrentRecord,
                   const std::string &Path, const LogTie &By) {
  const std::optional<std::string> Differs = ReplayDifference(Log, Pcr6, Path);
  if (!Differs) return "PCR 6 replayed and equal to the TPM's";
  const bool Reset = std::all_of(Pcr6.begin(), Pcr6.end(), [](const auto &Bank) { return AllZero(Bank.second); });
  const rec::Digest SnHash = rec::DecodeDigests(rec::RecordKind::Current, CurrentRecord)[kSnHash];
  const bool Tied = InventoryMeasured(SnHash) && std::any_of(Log.Events.begin(), Log.Events.end(), [&](const Pcr6Event &E) {
                      return InventoryMatchesDigest(E.Data, SnHash);
                    });
  // Tied by the inventory alone when asked: refused, saying why, when it does not tie.
  auto ByInventory = [&](const std::string &Why) {
    if (!Tied) {
      InventoryOfSnHash(Log, SnHash, Path);  // names a log of another boot, or one without the inventory
      RuntimeFailure(Path + ": " + Why + ", only the log's disk-inventory event can tie it to MetricCurrentRecord, " +
                     "and the current record's SnHash shows no inventory was measured");
    }
  };
  if (By.AfterReset && Reset) {
    // The TPM was reset since that boot (a VM's TPM started afresh, a bench
    // power cycle): only the inventory can tie the log to the current record.
    ByInventory("with the TPM reset since the boot");
    return "the TPM was reset since that boot, so PCR 6 is not compared; the log's inventory is the one SnHash was "
           "measured from";
  }
  if (By.Pcr6Extended && !Reset) {
    ByInventory("with PCR 6 extended after the boot");
    return "PCR 6 was extended after the boot, so it is not compared; the log's inventory is the one SnHash was "
           "measured from";
  }
  if (Tied && !Reset) {
    RuntimeFailure(Path + ": PCR 6 was extended after the boot: " + *Differs +
                   ", while the log's inventory is the one the current record's SnHash was measured from (anyone "
                   "with TPM access can extend PCR 6; the log is not at fault). --pcr6-extended ties the log to the "
                   "current record by its inventory alone");
  }
  RuntimeFailure(Path + ": the log does not replay: " + *Differs + "; this is not the log of the TPM's current boot" +
                 (Reset && Tied ? " (PCR 6 is all zero: when the TPM was reset since the boot, --after-reset ties the "
                                  "log by its inventory alone)"
                                : ""));
}

}  // namespace

void DefineCommand(const std::string &Tcti, const AuthSource &AuthFrom, bool Replace, const std::string &KeepPrefix,
                   const Output &Out) {
  TpmLink Tpm(Tcti);
  // Every index is checked before any is defined, so a refusal changes nothing.
  std::vector<std::optional<NvPublicInfo>> States;
  std::vector<std::optional<Bytes>> Copies;  // records kept by an earlier define --replace
  std::vector<size_t> Open;  // indices others may write: replaced with --replace, refused without
  for (const rec::RecordInfo &R : rec::AllRecords()) {
    std::optional<NvPublicInfo> State = Tpm.ReadPublic(R.NvIndex);
    if (State && !(State->Attributes & rec::kTpmaNvPlatformCreate)) {
      // Whoever made it can change it at will; removing it is its maker's or the platform's choice.
      RuntimeFailure(Named(R) + " exists but is not the platform's (attributes " +
                     text::Hex(State->Attributes & ~kTpmaNvWritten, 8) + ", " + std::to_string(State->Size) +
                     " bytes, no TPMA_NV_PLATFORMCREATE): " + rec::OwnerIndexRemedy(R) + ". Nothing was changed");
    }
    if (State && OpenForOthers(*State, R)) {
      Open.push_back(States.size());
    } else if (State && ((State->Attributes & ~kTpmaNvWritten) != R.Attributes || State->Size != R.Size)) {
      Secret Auth = LoadAuth(AuthFrom);
      uint32_t Code = Tpm.Define(R.NvIndex, R.Size, R.Attributes, Auth);
      RuntimeFailure(Named(R) + " exists with attributes " + text::Hex(State->Attributes & ~kTpmaNvWritten, 8) +
                     " and " + std::to_string(State->Size) + " bytes, the run needs " + text::Hex(R.Attributes, 8) +
                     " and " + std::to_string(R.Size) + " bytes; TPM2_NV_DefineSpace answers " + DescribeTpmCode(Code) +
                     ". Undefine it (tpm2_nvundefine -C p " + text::Hex(R.NvIndex, 8) + ") and define again");
    }
    // A copy an earlier define --replace kept goes back where its index lost the record.
    std::optional<Bytes> Copy;
    if (!(State && OpenForOthers(*State, R))) Copy = ReadKeptCopy(KeptCopyPath(KeepPrefix, R), R);
    if (Copy && State && (State->Attributes & kTpmaNvWritten) && ReadRecord(Tpm, R.Kind) != *Copy) {
      RuntimeFailure(text::Printable(KeptCopyPath(KeepPrefix, R)) + " holds the record an earlier define --replace "
                     "kept of " + Named(R) + ", which holds another now; nothing was changed. Write it back "
                     "(tpm2_nvwrite -C p -P \"hex:$(od -An -v -tx1 AUTH | tr -d ' \\n')\" -i " +
                     text::Printable(KeptCopyPath(KeepPrefix, R)) + " " + text::Hex(R.NvIndex, 8) +
                     ", AUTH a file with the platform authorization) if that is the record, or move it away; then "
                     "define again");
    }
    Copies.push_back(Copy);
    States.push_back(State);
  }
  if (!Open.empty() && !Replace) {
    std::string Which;
    for (size_t I : Open) {
      const rec::RecordInfo &R = rec::AllRecords()[I];
      Which += (Which.empty() ? "" : ", ") + Named(R) + " has attributes " +
               text::Hex(States[I]->Attributes & ~kTpmaNvWritten, 8);
    }
    const rec::RecordInfo &First = rec::AllRecords()[Open.front()];
    const bool One = Open.size() == 1;
    RuntimeFailure(Which + ": besides the platform, " + rec::OtherWriters(States[Open.front()]->Attributes) +
                   " can rewrite " + (One ? "it" : "them") +
                   " and so silence the check. corvane-nv define --replace (with the platform authorization: --cmos "
                   "or --auth-file) defines " +
                   (One ? "it" : "them") + " anew with " + text::Hex(First.Attributes, 8) + " and keeps " +
                   (One ? "its record" : "their records"));
  }
  Secret Auth = LoadAuth(AuthFrom);
  std::vector<std::string> Replaced = ReplaceOpenIndices(Tpm, Open, States, Auth, AuthFrom, KeepPrefix);
  Json Steps = Json::array();
  std::vector<std::string> Lines;
  for (size_t I = 0; I < rec::AllRecords().size(); I++) {
    const rec::RecordInfo &R = rec::AllRecords()[I];
    bool Written = States[I] && (States[I]->Attributes & kTpmaNvWritten);
    std::string Did;
    const auto Conversion = std::find(Open.begin(), Open.end(), I);
    if (Conversion != Open.end()) {
      Did = Replaced[Conversion - Open.begin()];
      Written = true;
    } else if (!States[I]) {
      uint32_t Code = Tpm.Define(R.NvIndex, R.Size, R.Attributes, Auth);
      if (Code != 0) {
        RuntimeFailure("TPM2_NV_DefineSpace of " + Named(R) + " with " + DescribeAuth(AuthFrom) + ": " +
                       DescribeTpmCode(Code));
      }
      Did = "defined";
    } else {
      Did = "kept";
    }
    const std::string CopyName = text::Printable(KeptCopyPath(KeepPrefix, R));
    if (!Written && Copies[I]) {
      // Never zeros over a record this tool holds a copy of.
      Tpm.Write(R.NvIndex, *Copies[I], Auth, "writing " + Named(R) + " back from " + CopyName);
      if (ReadRecord(Tpm, R.Kind) != *Copies[I]) RuntimeFailure(Named(R) + ": the record read back differs from " + CopyName);
      ::unlink(KeptCopyPath(KeepPrefix, R).c_str());
      Did += ", its record written back from " + CopyName + " (kept by an earlier define --replace) and read back";
    } else if (!Written) {
      // A never-written index cannot be read, and the run then skips it.
      Tpm.Write(R.NvIndex, Bytes(R.Size, 0), Auth, "writing " + Named(R));
      Did += ", written with zeros";
    } else if (Conversion == Open.end()) {
      Did += ", written already (left as it is)";
      if (Copies[I]) {
        ::unlink(KeptCopyPath(KeepPrefix, R).c_str());
        Did += "; " + CopyName + ", the copy an earlier define --replace kept, equals it and is removed";
      }
    }
    Lines.push_back(Named(R) + ": " + Did + "; " + std::to_string(R.Size) + " bytes, attributes " +
                    text::Hex(R.Attributes, 8));
    Steps.push_back({{"index", text::Hex(R.NvIndex, 8)},
                     {"record", R.Name},
                     {"size", R.Size},
                     {"attributes", text::Hex(R.Attributes, 8)},
                     {"done", Did}});
  }
  // define --replace (this one, or one cut off) turned the owner hierarchy
  // off: every handle is the platform's again, so it goes back on.
  const std::string OwnerMarker = KeepPrefix + kOwnerOffSuffix;
  if (::access(OwnerMarker.c_str(), F_OK) == 0) {
    if (!Tpm.OwnerEnabled()) {
      const uint32_t Code = Tpm.EnableOwner(true, Auth);
      if (Code != 0) {
        RuntimeFailure("every index is the platform's, but the owner hierarchy cannot be turned on again "
                       "(TPM2_HierarchyControl: " + DescribeTpmCode(Code) + "); the next boot (TPM2_Startup(CLEAR)) "
                       "turns it on");
      }
      Lines.push_back("the owner hierarchy, off while indices were undefined, is on again");
    }
    ::unlink(OwnerMarker.c_str());
  }
  Emit(Out, {{"indices", Steps}}, Lines);
}

void CaptureCommand(const std::string &Tcti, const AuthSource &AuthFrom, const std::string &EventLog, bool Accept,
                    const LogTie &TieBy, const Output &Out) {
  const char *Verb = Accept ? "accept" : "capture";
  // Inputs first: a malformed log is refused before the TPM is reached.
  Pcr6Log Log = ReadPcr6Log(EventLog);

  std::unique_ptr<TpmLink> Tpm = std::make_unique<TpmLink>(Tcti);
  // Only indices the run trusts are written: a record in one it does not
  // trust would silence nothing and protect nothing.
  RequireTrustedIndices(ReadIndices(*Tpm), Verb);
  RecordSet Before{ReadRecord(*Tpm, rec::RecordKind::Reference), ReadRecord(*Tpm, rec::RecordKind::Current),
                   ReadRecord(*Tpm, rec::RecordKind::SlotList)};
  if (AllZero(Before.Current)) {
    RuntimeFailure(std::string(Verb) +
                   ": MetricCurrentRecord is all zero: no run has measured this machine yet; boot "
                   "it once (with the indices defined), then " +
                   Verb);
  }
  if (Accept && AllZero(Before.Reference)) {
    RuntimeFailure("accept: MetricReferenceRecord is all zero: this machine was never captured; use capture");
  }
  const std::string Tie = TieLog(Log, Tpm->ReadPcr6(), Before.Current, EventLog, TieBy);
  const std::vector<rec::SlotEntry> Disks = DisksOfCurrent(Log, Before.Current, EventLog);
  rec::MetricDigests Digests = rec::DecodeDigests(rec::RecordKind::Current, Before.Current);
  RunView Change = ViewRun(Before, Disks);
  const rec::PairState Found = rec::PairOf(Before.Reference, Before.SlotList);
  Bytes SlotList = rec::EncodeSlotList(Disks);
  Bytes Reference = rec::MarkReference(rec::EncodeReference(Digests), SlotList);

  Secret Auth = LoadAuth(AuthFrom);
  WritePairInOrder(Tcti, Tpm, Reference, SlotList, Auth, AuthFrom, Verb);
  Auth.Wipe();

  const rec::RecordInfo &RefInfo = rec::Info(rec::RecordKind::Reference);
  const rec::RecordInfo &SlotInfo = rec::Info(rec::RecordKind::SlotList);
  std::vector<std::string> Lines;
  Lines.push_back(std::string(Accept ? "accepted" : "captured") + " the boot of " + text::Printable(EventLog) + " (" +
                  Tie + ")");
  const std::string Completed = rec::PairProblem(Found);
  if (!Completed.empty()) Lines.push_back("found: " + Completed + "; both are written now");
  for (const std::string &Line : RunViewLines(Change, true)) Lines.push_back("  before: " + Line);
  Lines.push_back("wrote " + Named(RefInfo) + ": the current digests at the reference's places");
  Lines.push_back("wrote " + Named(SlotInfo) + ": " + std::to_string(Disks.size()) + " slot entries");
  Json Slots = Json::array();
  for (const rec::SlotEntry &D : Disks) {
    Lines.push_back("  slot c" + std::to_string(D.Controller()) + " s" + std::to_string(D.Slot()) + " \"" +
                    text::Printable(D.Serial()) + "\"");
    Slots.push_back({{"controller", D.Controller()}, {"slot", D.Slot()}, {"serial", text::Printable(D.Serial())}});
  }
  Json Metrics = Json::object();
  for (const rec::MetricInfo &M : rec::Metrics()) Metrics[M.Name] = rec::HexString(Digests[M.Index]);
  Emit(Out,
       {{"command", Verb},
        {"before", RunViewJson(Change, true)},
        {"pair_found", PairName(Found)},
        {"reference", Metrics},
        {"slots", Slots}},
       Lines);
}

void ShowCommand(const RecordSource &Source, const std::optional<std::string> &EventLog, const LogTie &TieBy,
                 bool ChangesOnly, const Output &Out) {
  std::optional<Pcr6Log> Log;
  if (EventLog) Log = ReadPcr6Log(*EventLog);
  RecordSet Records;
  std::vector<std::string> Warnings;  // every way the indices or the pair differ from what the run trusts
  std::optional<std::map<uint16_t, Bytes>> Pcr6;
  if (!Source.Tcti.empty()) {
    TpmLink Tpm(Source.Tcti);
    const std::vector<IndexView> Indices = ReadIndices(Tpm);
    Bytes *Into[] = {&Records.Reference, &Records.Current, &Records.SlotList};
    bool Readable[3] = {};
    for (size_t I = 0; I < Indices.size(); I++) {
      const IndexView &V = Indices[I];
      const std::string Warning = IndexWarning(V);
      if (!Warning.empty()) Warnings.push_back(Warning);
      *Into[I] = Bytes(V.R->Size, 0);
      if (!V.Public) continue;
      try {
        *Into[I] = ReadRecord(Tpm, V.R->Kind);
        Readable[I] = true;
      } catch (const ToolError &Error) {
        Warnings.push_back("index " + Named(*V.R) + " cannot be read (" + Error.what() + "): shown as all zero");
      }
    }
    // What the run reports follows from this boot's digests, which only the
    // current record shows.
    if (!Readable[1]) {
      RuntimeFailure(rec::JoinedProblems(Warnings) + ". Without the current record what the run reports cannot be "
                     "shown");
    }
    // As the run: a reference it does not trust counts as all zero, a slot
    // list it does not trust as unreadable.
    Records.ReferenceTrusted = Indices[0].Trusted() && Readable[0];
    Records.SlotListTrusted = Indices[2].Trusted() && Readable[2];
    if (Log) Pcr6 = Tpm.ReadPcr6();
  } else {
    Records = {ReadDump(Source.ReferenceFile, rec::RecordKind::Reference),
               ReadDump(Source.CurrentFile, rec::RecordKind::Current),
               ReadDump(Source.SlotListFile, rec::RecordKind::SlotList)};
  }
  const rec::PairState Pair = rec::PairOf(Records.Reference, Records.SlotList);
  if (!rec::PairProblem(Pair).empty()) Warnings.push_back(rec::PairProblem(Pair));
  // The slot picture holds only for the inventory the current record was measured from.
  std::optional<std::vector<rec::SlotEntry>> Disks;
  std::string Tie;
  if (Log) {
    if (Pcr6) Tie = TieLog(*Log, *Pcr6, Records.Current, *EventLog, TieBy);
    Disks = DisksOfCurrent(*Log, Records.Current, *EventLog);
  }
  RunView View = ViewRun(Records, Disks);
  std::vector<std::string> Lines = Warnings;
  Json Document = RunViewJson(View, ChangesOnly);
  Document["index_warnings"] = Warnings;
  Document["pair"] = PairName(Pair);
  if (!Tie.empty() && !ChangesOnly) Document["log_tie"] = Tie;
  if (!ChangesOnly) {
    Json Decoded = Json::object();
    const std::pair<rec::RecordKind, const Bytes *> All[] = {{rec::RecordKind::Reference, &Records.Reference},
                                                             {rec::RecordKind::Current, &Records.Current},
                                                             {rec::RecordKind::SlotList, &Records.SlotList}};
    for (const auto &[Kind, Data] : All) {
      for (const std::string &Line : rec::RecordLines(Kind, *Data)) Lines.push_back(Line);
      Decoded[rec::Info(Kind).Key] = rec::RecordJson(Kind, *Data);
    }
    Document["records"] = Decoded;
  }
  for (const std::string &Line : RunViewLines(View, ChangesOnly)) Lines.push_back(Line);
  Emit(Out, Document, Lines);
}

}  // namespace corvanenv
