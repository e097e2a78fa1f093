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
  return std::all_of(Data.begin(), Data.end(), [](uint8_t B) { return B == 0; });
}

/** A whole record read with the index's own (empty) authorization, which needs no platform value. */
Bytes ReadRecord(TpmLink &Tpm, rec::RecordKind Kind) {
  const rec::RecordInfo &R = rec::Info(Kind);
  return Tpm.Read(R.NvIndex, R.Size, Secret(), "reading " + Named(R), /*IndexAuth=*/true);
}

/** SHA-256 or SM3 of the data: the run's two hash policies. */
bool InventoryMatchesDigest(const Bytes &Inventory, const rec::Digest &SnHash) {
  for (const EVP_MD *Md : {EVP_sm3(), EVP_sha256()}) {
    rec::Digest D{};
    unsigned Length = 0;
    EVP_Digest(Inventory.data(), Inventory.size(), D.data(), &Length, Md, nullptr);
    if (Length == D.size() && D == SnHash) return true;
  }
  return false;
}

/** Refuses a log whose inventory is not the one the current record's SnHash was measured from. */
void RequireInventoryOfCurrent(const Pcr6Log &Log, const Bytes &CurrentRecord, const std::string &EventLog) {
  const rec::MetricDigests Current = rec::DecodeDigests(rec::RecordKind::Current, CurrentRecord);
  if (Log.Inventory && !InventoryMatchesDigest(*Log.Inventory, Current[kSnHash])) {
    RuntimeFailure(EventLog +
                   ": the log's disk inventory is not the one the current record's SnHash was measured "
                   "from; give the log of the boot that wrote MetricCurrentRecord");
  }
}

/** The disks of the log's inventory event; none when the run extended none. */
std::vector<rec::SlotEntry> DisksOf(const Pcr6Log &Log, const std::string &Path) {
  if (!Log.Inventory) return {};
  try {
    return rec::ParseDiskInventory(*Log.Inventory);
  } catch (const rec::RecordError &Error) {
    BadInput(Path + ": the PCR 6 inventory event does not hold a disk inventory: " + Error.what());
  }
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
    if (!C.Record) continue;
    const std::string File = KeepPrefix + "." + text::Hex(C.R->NvIndex, 8) + ".bin";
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
      const std::string Auth = "-P \"hex:$(od -An -v -tx1 AUTH | tr -d ' \\n')\"";
      const std::string Define = "tpm2_nvdefine -C p " + Auth + " -s " + std::to_string(R.Size) +
                                 " -a 'ppwrite|ppread|authread|no_da|platformcreate' " + Index;
      const std::string Write = "tpm2_nvwrite -C p " + Auth + " -i " + File + " " + Index;
      switch (At) {
        case Stage::Old:
          Message += Named(R) + " is still defined with its old attributes and holds its record";
          break;
        case Stage::Undefined:
          Message += Named(R) + " is not defined now" +
                     (C.Record ? "; its record is kept in " + File + ". To put it back: " + Define + " && " + Write
                               : "; it had never been written: " + Define + " defines it");
          break;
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
  return Did;
}

/** One record to write, with the bytes it holds now. */
struct PlannedWrite {
  const rec::RecordInfo *R;
  Bytes Old, New;
};

/**
  Writes the records in order and reads them back. When anything fails, every
  record whose write began is read and, where it changed, written back with
  its old bytes, over a new connection (the old one may be what broke), so
  the TPM keeps the old pair: a new reference beside an old slot list would
  make the next boot report nothing for a swapped disk. The message says
  which state the TPM holds.
**/
void WriteBothOrNeither(const std::string &Tcti, std::unique_ptr<TpmLink> &Tpm, const std::vector<PlannedWrite> &Plan,
                        const Secret &Auth, const AuthSource &AuthFrom, const std::string &Verb) {
  size_t Begun = 0;
  std::string Failure;
  try {
    for (const PlannedWrite &W : Plan) {
      Begun++;
      Tpm->Write(W.R->NvIndex, W.New, Auth, Verb + ": writing " + Named(*W.R) + " with " + DescribeAuth(AuthFrom));
    }
    for (const PlannedWrite &W : Plan) {
      if (ReadRecord(*Tpm, W.R->Kind) != W.New) {
        RuntimeFailure(Verb + ": " + Named(*W.R) + " read back differs from what was written");
      }
    }
    return;
  } catch (const ToolError &Error) {
    Failure = Error.what();
  }
  std::vector<std::string> Back;
  size_t Checked = 0;
  try {
    Tpm.reset();
    Tpm = std::make_unique<TpmLink>(Tcti);
    for (; Checked < Begun; Checked++) {
      const PlannedWrite &W = Plan[Checked];
      if (ReadRecord(*Tpm, W.R->Kind) == W.Old) continue;  // the write never reached it
      Tpm->Write(W.R->NvIndex, W.Old, Auth, "writing back the old " + Named(*W.R));
      if (ReadRecord(*Tpm, W.R->Kind) != W.Old) RuntimeFailure(Named(*W.R) + " read back differs from its old bytes");
      Back.push_back(Named(*W.R));
    }
  } catch (const ToolError &Error) {
    std::string Mixed, Kept;
    for (size_t I = 0; I < Plan.size(); I++) {
      std::string &To = I >= Checked && I < Begun ? Mixed : Kept;
      To += (To.empty() ? "" : " and ") + Named(*Plan[I].R);
    }
    RuntimeFailure(Failure + "; putting the old records back failed too (" + Error.what() +
                   "): the TPM may hold the new or the old " + Mixed + (Kept.empty() ? "" : " beside the old " + Kept) +
                   ", a pair that may not belong together. Run the same " + Verb + " again: it writes both");
  }
  std::string Restored;
  for (const std::string &B : Back) Restored += (Restored.empty() ? "" : " and ") + B;
  RuntimeFailure(Failure + "; " + (Restored.empty() ? "nothing had been written" : Restored + " written back") +
                 ": the TPM holds the old pair of records, nothing was " +
                 (Verb == "accept" ? "accepted" : "captured"));
}

}  // namespace

void DefineCommand(const std::string &Tcti, const AuthSource &AuthFrom, bool Replace, const std::string &KeepPrefix,
                   const Output &Out) {
  TpmLink Tpm(Tcti);
  // Every index is checked before any is defined, so a refusal changes nothing.
  std::vector<std::optional<NvPublicInfo>> States;
  std::vector<size_t> Open;  // indices others may write: replaced with --replace, refused without
  for (const rec::RecordInfo &R : rec::AllRecords()) {
    std::optional<NvPublicInfo> State = Tpm.ReadPublic(R.NvIndex);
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
    if (!Written) {
      // A never-written index cannot be read, and the run then skips it.
      Tpm.Write(R.NvIndex, Bytes(R.Size, 0), Auth, "writing " + Named(R));
      Did += ", written with zeros";
    } else if (Conversion == Open.end()) {
      Did += ", written already (left as it is)";
    }
    Lines.push_back(Named(R) + ": " + Did + "; " + std::to_string(R.Size) + " bytes, attributes " +
                    text::Hex(R.Attributes, 8));
    Steps.push_back({{"index", text::Hex(R.NvIndex, 8)},
                     {"record", R.Name},
                     {"size", R.Size},
                     {"attributes", text::Hex(R.Attributes, 8)},
                     {"done", Did}});
  }
  Emit(Out, {{"indices", Steps}}, Lines);
}

void CaptureCommand(const std::string &Tcti, const AuthSource &AuthFrom, const std::string &EventLog, bool Accept,
                    bool AfterReset, const Output &Out) {
  const char *Verb = Accept ? "accept" : "capture";
  // Inputs first: a bad log is refused before the TPM is touched.
  Pcr6Log Log = ReadPcr6Log(EventLog);
  std::vector<rec::SlotEntry> Disks = DisksOf(Log, EventLog);

  // A pointer: a failed write is undone over a new connection.
  std::unique_ptr<TpmLink> Tpm = std::make_unique<TpmLink>(Tcti);
  const std::map<uint16_t, Bytes> Pcr6 = Tpm->ReadPcr6();
  const bool Pcr6Reset = std::all_of(Pcr6.begin(), Pcr6.end(), [](const auto &Bank) { return AllZero(Bank.second); });
  std::string Tie = "PCR 6 replayed and equal to the TPM's";
  if (AfterReset && Pcr6Reset) {
    // The TPM was reset since that boot (a VM's TPM started afresh, a bench
    // power cycle): only the inventory can tie the log to the current record.
    if (!Log.Inventory) {
      RuntimeFailure(EventLog +
                     ": with the TPM reset since the boot, only the log's disk-inventory event can tie it "
                     "to MetricCurrentRecord, and the log has none");
    }
    Tie =
        "the TPM was reset since that boot, so PCR 6 is not compared; the log's inventory is the one SnHash was "
        "measured from";
  } else {
    RequireReplayMatches(Log, Pcr6, EventLog);
  }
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
  RequireInventoryOfCurrent(Log, Before.Current, EventLog);
  rec::MetricDigests Digests = rec::DecodeDigests(rec::RecordKind::Current, Before.Current);
  RunView Change = ViewRun(Before, Disks);
  Bytes Reference = rec::EncodeReference(Digests);
  Bytes SlotList = rec::EncodeSlotList(Disks);

  Secret Auth = LoadAuth(AuthFrom);
  const rec::RecordInfo &RefInfo = rec::Info(rec::RecordKind::Reference);
  const rec::RecordInfo &SlotInfo = rec::Info(rec::RecordKind::SlotList);
  WriteBothOrNeither(Tcti, Tpm, {{&RefInfo, Before.Reference, Reference}, {&SlotInfo, Before.SlotList, SlotList}}, Auth,
                     AuthFrom, Verb);
  Auth.Wipe();

  std::vector<std::string> Lines;
  Lines.push_back(std::string(Accept ? "accepted" : "captured") + " the boot of " + text::Printable(EventLog) + " (" +
                  Tie + ")");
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
  Emit(Out, {{"command", Verb}, {"before", RunViewJson(Change, true)}, {"reference", Metrics}, {"slots", Slots}},
       Lines);
}

void ShowCommand(const RecordSource &Source, const std::optional<std::string> &EventLog, bool ChangesOnly,
                 const Output &Out) {
  std::optional<std::vector<rec::SlotEntry>> Disks;
  std::optional<Pcr6Log> Log;
  if (EventLog) {
    Log = ReadPcr6Log(*EventLog);
    Disks = DisksOf(*Log, *EventLog);
  }
  RecordSet Records;
  std::vector<std::string> Warnings;  // indices someone besides the platform may write
  if (!Source.Tcti.empty()) {
    TpmLink Tpm(Source.Tcti);
    if (Log) RequireReplayMatches(*Log, Tpm.ReadPcr6(), *EventLog);
    Records = {ReadRecord(Tpm, rec::RecordKind::Reference), ReadRecord(Tpm, rec::RecordKind::Current),
               ReadRecord(Tpm, rec::RecordKind::SlotList)};
    for (const rec::RecordInfo &R : rec::AllRecords()) {
      const std::optional<NvPublicInfo> State = Tpm.ReadPublic(R.NvIndex);
      if (!State || rec::OtherWriters(State->Attributes).empty()) continue;
      Warnings.push_back("index " + Named(R) + " has attributes " + text::Hex(State->Attributes & ~kTpmaNvWritten, 8) +
                         rec::OpenIndexRemedy(R, State->Attributes));
    }
  } else {
    Records = {ReadDump(Source.ReferenceFile, rec::RecordKind::Reference),
               ReadDump(Source.CurrentFile, rec::RecordKind::Current),
               ReadDump(Source.SlotListFile, rec::RecordKind::SlotList)};
  }
  // The slot picture holds only for the inventory the current record was measured from.
  if (Log) RequireInventoryOfCurrent(*Log, Records.Current, *EventLog);
  RunView View = ViewRun(Records, Disks);
  std::vector<std::string> Lines;
  Json Document = RunViewJson(View, ChangesOnly);
  if (!ChangesOnly) {
    Lines = Warnings;
    Document["index_warnings"] = Warnings;
  }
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
