// SPDX-License-Identifier: BSD-2-Clause-Patent
// define, capture/accept, show/diff over a TpmLink.
#include "NvCommands.h"

#include <openssl/evp.h>

#include <algorithm>
#include <iostream>

#include <nlohmann/json.hpp>

#include "EventLog.h"
#include "RunView.h"
#include "ToolError.h"
#include "TpmLink.h"

namespace corvanenv {

namespace {

using Json = nlohmann::json;
constexpr uint32_t kTpmaNvWritten = 1u << 29;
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

}  // namespace

void DefineCommand(const std::string &Tcti, const AuthSource &AuthFrom, const Output &Out) {
  TpmLink Tpm(Tcti);
  // Every index is checked before any is defined, so a refusal changes nothing.
  std::vector<std::optional<NvPublicInfo>> States;
  for (const rec::RecordInfo &R : rec::AllRecords()) {
    std::optional<NvPublicInfo> State = Tpm.ReadPublic(R.NvIndex);
    if (State && ((State->Attributes & ~kTpmaNvWritten) != R.Attributes || State->Size != R.Size)) {
      Secret Auth = LoadAuth(AuthFrom);
      uint32_t Code = Tpm.Define(R.NvIndex, R.Size, R.Attributes, Auth);
      RuntimeFailure(Named(R) + " exists with attributes " + text::Hex(State->Attributes & ~kTpmaNvWritten, 8) +
                     " and " + std::to_string(State->Size) + " bytes, the run needs " + text::Hex(R.Attributes, 8) +
                     " and " + std::to_string(R.Size) + " bytes; TPM2_NV_DefineSpace answers " + DescribeTpmCode(Code) +
                     ". Undefine it (tpm2_nvundefine -C p " + text::Hex(R.NvIndex, 8) + ") and define again");
    }
    States.push_back(State);
  }
  Secret Auth = LoadAuth(AuthFrom);
  Json Steps = Json::array();
  std::vector<std::string> Lines;
  for (size_t I = 0; I < rec::AllRecords().size(); I++) {
    const rec::RecordInfo &R = rec::AllRecords()[I];
    bool Written = States[I] && (States[I]->Attributes & kTpmaNvWritten);
    std::string Did;
    if (!States[I]) {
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
    } else {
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

  TpmLink Tpm(Tcti);
  const std::map<uint16_t, Bytes> Pcr6 = Tpm.ReadPcr6();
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
  RecordSet Before{ReadRecord(Tpm, rec::RecordKind::Reference), ReadRecord(Tpm, rec::RecordKind::Current),
                   ReadRecord(Tpm, rec::RecordKind::SlotList)};
  if (AllZero(Before.Current)) {
    RuntimeFailure(std::string(Verb) +
                   ": MetricCurrentRecord is all zero: no run has measured this machine yet; boot "
                   "it once (with the indices defined), then " +
                   Verb);
  }
  if (Accept && AllZero(Before.Reference)) {
    RuntimeFailure("accept: MetricReferenceRecord is all zero: this machine was never captured; use capture");
  }
  rec::MetricDigests Digests = rec::DecodeDigests(rec::RecordKind::Current, Before.Current);
  if (Log.Inventory && !InventoryMatchesDigest(*Log.Inventory, Digests[kSnHash])) {
    RuntimeFailure(EventLog +
                   ": the log's disk inventory is not the one the current record's SnHash was measured "
                   "from; give the log of the boot that wrote MetricCurrentRecord");
  }
  RunView Change = ViewRun(Before, Disks);
  Bytes Reference = rec::EncodeReference(Digests);
  Bytes SlotList = rec::EncodeSlotList(Disks);

  Secret Auth = LoadAuth(AuthFrom);
  const rec::RecordInfo &RefInfo = rec::Info(rec::RecordKind::Reference);
  const rec::RecordInfo &SlotInfo = rec::Info(rec::RecordKind::SlotList);
  Tpm.Write(RefInfo.NvIndex, Reference, Auth,
            std::string(Verb) + ": writing " + Named(RefInfo) + " with " + DescribeAuth(AuthFrom));
  Tpm.Write(SlotInfo.NvIndex, SlotList, Auth,
            std::string(Verb) + ": writing " + Named(SlotInfo) + " with " + DescribeAuth(AuthFrom));
  Auth.Wipe();
  if (ReadRecord(Tpm, rec::RecordKind::Reference) != Reference ||
      ReadRecord(Tpm, rec::RecordKind::SlotList) != SlotList) {
    RuntimeFailure(std::string(Verb) + ": the records read back differ from what was written");
  }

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
  if (!Source.Tcti.empty()) {
    TpmLink Tpm(Source.Tcti);
    if (Log) RequireReplayMatches(*Log, Tpm.ReadPcr6(), *EventLog);
    Records = {ReadRecord(Tpm, rec::RecordKind::Reference), ReadRecord(Tpm, rec::RecordKind::Current),
               ReadRecord(Tpm, rec::RecordKind::SlotList)};
  } else {
    Records = {ReadDump(Source.ReferenceFile, rec::RecordKind::Reference),
               ReadDump(Source.CurrentFile, rec::RecordKind::Current),
               ReadDump(Source.SlotListFile, rec::RecordKind::SlotList)};
  }
  RunView View = ViewRun(Records, Disks);
  std::vector<std::string> Lines;
  Json Document = RunViewJson(View, ChangesOnly);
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
