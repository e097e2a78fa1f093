// SPDX-License-Identifier: BSD-2-Clause-Patent
// The run's comparisons on the host: metric by metric, then slot by slot.
#include "RunView.h"

#include <algorithm>
#include <map>

#include "ToolError.h"
// The drivers' headers last: they define IN, OUT, CONST and friends.
#include "Corvane/MetricLayout.h"
#include "Corvane/NvRecords.h"
#include "Corvane/VerifyFailRequest.h"

namespace corvanenv {

namespace {

constexpr size_t kSlotListEntries = OEM_TPM_NV2_ENTRIES;
constexpr size_t kReportTextMax = CREDIBLE_DESC_SIZE - 1;  // the text buffer and its zero byte
constexpr uint8_t kSnHash = METRIC_SN;
// An adapter is searched for this many target/LUN pairs, and the inventory
// keeps this many disks: at either count more disks may be there unmeasured.
constexpr size_t kPairsPerAdapter = 16;
constexpr size_t kInventoryDisks = DISK_SLOT_TABLE_RECORDS;
// The run compares in this order, which is also the order of its metric reports.
constexpr uint8_t kCompareOrder[] = {METRIC_SN,  METRIC_GPT, METRIC_SECURE_BOOT, METRIC_PK,
                                     METRIC_KEK, METRIC_DB,  METRIC_DBX,         METRIC_BOOT_ORDERS};

/** The slot text as the run formats it into its 32-byte buffer. */
SlotReport Report(const rec::SlotEntry &Disk, const char *Change) {
  std::string Text = "S" + std::to_string(Disk.Slot()) + " " + Disk.Serial() + " " + Change;
  if (Text.size() > kReportTextMax) Text.resize(kReportTextMax);
  return {Disk, Change, Text};
}

/** "c0 s3". */
std::string SlotName(const rec::SlotEntry &E) {
  return "c" + std::to_string(E.Controller()) + " s" + std::to_string(E.Slot());
}

/** Fn's decoded record; a record that does not decode is bad input. */
template <typename Decode>
auto Decoded(Decode Fn) {
  try {
    return Fn();
  } catch (const rec::RecordError &Error) {
    BadInput(Error.what());
  }
}

}  // namespace

std::vector<SlotReport> CompareSlots(const std::vector<rec::SlotEntry> &Disks, const rec::SlotList &Known) {
  // A Count above the list's room reads no further than its 30 entries.
  const size_t Count = std::min<size_t>(Known.Count, std::min(kSlotListEntries, Known.Entries.size()));
  const size_t DiskCount = std::min(Disks.size(), kSlotListEntries);
  std::vector<SlotReport> Out;
  if (DiskCount == Count) {
    for (size_t K = 0; K < Count; K++) {
      for (size_t J = 0; J < DiskCount; J++) {
        if (Disks[J].Key[0] != 'c' || Disks[J].Key != Known.Entries[K].Key) continue;
        if (Disks[J].SerialBytes == Known.Entries[K].SerialBytes) continue;
        Out.push_back(Report(Disks[J], "Mismatch"));
      }
    }
  } else if (DiskCount > Count) {
    for (size_t J = 0; J < DiskCount; J++) {
      bool Found = false;
      for (size_t K = 0; K < Count && !Found; K++) Found = Disks[J].Key == Known.Entries[K].Key;
      if (!Found) Out.push_back(Report(Disks[J], "Added"));
    }
  } else {
    for (size_t K = 0; K < Count; K++) {
      bool Found = false;
      for (size_t J = 0; J < DiskCount && !Found; J++) Found = Disks[J].Key == Known.Entries[K].Key;
      if (!Found) Out.push_back(Report(Known.Entries[K], "Lost"));
    }
  }
  return Out;
}

std::vector<SlotChange> SlotPicture(const std::vector<rec::SlotEntry> &Disks, const rec::SlotList &Known,
                                    const std::vector<SlotReport> &Reported) {
  using Key = std::array<uint8_t, 6>;
  using Serial = std::array<uint8_t, 20>;
  // The same bounds as the run: 30 entries of the list, 30 disks; the first of a key counts.
  const size_t Count = std::min<size_t>(Known.Count, std::min(kSlotListEntries, Known.Entries.size()));
  std::map<Key, rec::SlotEntry> Before, Now;
  std::map<Serial, Key> BeforeBySerial, NowBySerial;
  for (size_t K = 0; K < Count; K++) Before.emplace(Known.Entries[K].Key, Known.Entries[K]);
  for (size_t J = 0; J < std::min(Disks.size(), kSlotListEntries); J++) Now.emplace(Disks[J].Key, Disks[J]);
  // A disk is followed by its serial; one without a serial cannot be followed.
  for (const auto &[K, E] : Before) {
    if (!E.Serial().empty()) BeforeBySerial.emplace(E.SerialBytes, K);
  }
  for (const auto &[K, E] : Now) {
    if (!E.Serial().empty()) NowBySerial.emplace(E.SerialBytes, K);
  }
  auto Elsewhere = [](const std::map<Serial, Key> &By, const rec::SlotEntry &E) -> std::optional<Key> {
    auto Found = E.Serial().empty() ? By.end() : By.find(E.SerialBytes);
    if (Found == By.end() || Found->second == E.Key) return std::nullopt;
    return Found->second;
  };
  std::map<Key, bool> Keys;
  for (const auto &[K, E] : Before) Keys[K] = true;
  for (const auto &[K, E] : Now) Keys[K] = true;
  std::vector<SlotChange> Out;
  for (const auto &[K, Unused] : Keys) {
    auto Old = Before.find(K);
    auto New = Now.find(K);
    SlotChange C;
    if (Old != Before.end() && New != Now.end()) {
      if (Old->second.SerialBytes == New->second.SerialBytes) continue;
      C.Kind = "replaced";
      C.Slot = New->second;
      C.Before = Old->second;
      if (auto From = Elsewhere(BeforeBySerial, New->second)) C.From = Before.at(*From);
    } else if (New != Now.end()) {
      C.Slot = New->second;
      if (auto From = Elsewhere(BeforeBySerial, New->second)) {
        C.Kind = "moved";
        C.From = Before.at(*From);
      } else {
        C.Kind = "added";
      }
    } else {
      // A disk that went to another slot is listed there.
      if (Elsewhere(NowBySerial, Old->second)) continue;
      C.Kind = "lost";
      C.Slot = Old->second;
    }
    for (const SlotReport &R : Reported) {
      // A moved disk is what the run's report of its old slot is about too.
      const bool FromSlot = C.Kind == "moved" && R.Disk.Key == C.From->Key;
      if (R.Disk.Key == C.Slot.Key || FromSlot) C.Reports.push_back(R.Text);
    }
    Out.push_back(C);
  }
  return Out;
}

std::vector<BlindSpot> BlindSpotsOf(const std::vector<rec::SlotEntry> &Disks) {
  std::vector<BlindSpot> Out;
  std::map<uint8_t, size_t> PerController;
  for (const rec::SlotEntry &D : Disks) PerController[D.Controller()]++;
  for (const auto &[Controller, N] : PerController) {
    if (N < kPairsPerAdapter) continue;
    Out.push_back({"adapter", Controller, N,
                   "controller c" + std::to_string(Controller) + " has " + std::to_string(N) +
                       " disks in this inventory; the run's disk search visits at most 16 target/LUN pairs per "
                       "adapter: more disks may be there unmeasured"});
  }
  if (Disks.size() >= kInventoryDisks) {
    Out.push_back({"inventory", 0, Disks.size(),
                   "the inventory holds " + std::to_string(Disks.size()) +
                       " disks, as many as the run keeps: more disks may be there unmeasured"});
  }
  return Out;
}

RunView ViewRun(const RecordSet &Records, const std::optional<std::vector<rec::SlotEntry>> &Disks) {
  RunView View;
  rec::MetricDigests Reference =
      Decoded([&] { return rec::DecodeDigests(rec::RecordKind::Reference, Records.Reference); });
  if (!Records.ReferenceTrusted) Reference = rec::MetricDigests{};
  rec::MetricDigests Current = Decoded([&] { return rec::DecodeDigests(rec::RecordKind::Current, Records.Current); });
  rec::SlotList Known = Decoded([&] { return rec::DecodeSlotList(Records.SlotList); });
  View.Metrics = rec::CompareDigests(Reference, Current);
  View.InventoryKnown = Disks.has_value();
  if (Disks) View.Disks = *Disks;
  for (uint8_t Index : kCompareOrder) {
    if (View.Metrics[Index].Changed && Index != kSnHash) View.Reports.push_back(rec::Metrics()[Index].ReportText);
  }
  // The slot comparison comes after every metric's report.
  if (View.Metrics[kSnHash].Changed && !Records.SlotListTrusted) {
    // A changed inventory is never silent: without a slot list to compare
    // against, the run says so in one report.
    View.SlotListUnusable = true;
    View.Reports.push_back(kSlotListUnusableReport);
  } else if (View.Metrics[kSnHash].Changed && Disks) {
    View.Slots = CompareSlots(*Disks, Known);
    for (const SlotReport &S : View.Slots) View.Reports.push_back(S.Text);
  }
  if (Disks && Records.SlotListTrusted) {
    View.Changes = SlotPicture(*Disks, Known, View.Slots);
    View.BlindSpots = BlindSpotsOf(*Disks);
  }
  return View;
}

std::vector<std::string> RunViewLines(const RunView &View, bool ChangesOnly) {
  std::vector<std::string> Lines;
  for (const rec::MetricComparison &M : View.Metrics) {
    if (ChangesOnly && !M.Changed) continue;
    std::string Line = "metric " + M.Name + (M.Changed ? " changed" : " same");
    const std::string &Text = rec::Metrics()[M.Index].ReportText;
    if (M.Changed && !Text.empty()) Line += ": the run reports \"" + Text + "\"";
    if (M.Changed && Text.empty() && View.SlotListUnusable) {
      Line += std::string(": the slot list is not trusted or cannot be read, so the run reports \"") +
              kSlotListUnusableReport + "\" instead of comparing the slots";
    } else if (M.Changed && Text.empty()) {
      Line += View.InventoryKnown ? ": the run compares the slots"
                                  : ": the run compares the slots (give the boot's event log to see them)";
    }
    if (!ChangesOnly && M.Changed) {
      Line += "\n  reference " + rec::HexString(M.Reference) + "\n  current   " + rec::HexString(M.Current);
    }
    Lines.push_back(Line);
  }
  for (const SlotReport &S : View.Slots) {
    Lines.push_back("slot " + SlotName(S.Disk) + " " + S.Change + ": the run reports \"" + text::Printable(S.Text) +
                    "\"");
  }
  if (!ChangesOnly && View.InventoryKnown) {
    for (const rec::SlotEntry &D : View.Disks) {
      Lines.push_back("disk " + SlotName(D) + " serial \"" + text::Printable(D.Serial()) +
                      "\" (this boot's inventory)");
    }
  }
  if (View.Reports.empty()) Lines.push_back("the run reports nothing");
  // The whole picture beside what the run reports.
  for (const SlotChange &C : View.Changes) {
    std::string Line = "change " + SlotName(C.Slot) + " " + C.Kind + ": \"" + text::Printable(C.Slot.Serial()) + "\"";
    if (C.Kind == "replaced") {
      Line = "change " + SlotName(C.Slot) + " replaced: \"" + text::Printable(C.Before->Serial()) + "\" by \"" +
             text::Printable(C.Slot.Serial()) + "\"";
    }
    if (C.From) Line += C.Kind == "moved" ? " from " + SlotName(*C.From) : " (moved from " + SlotName(*C.From) + ")";
    if (C.Reports.empty()) {
      Line += "; not reported by the run";
    } else {
      std::string Texts;
      for (const std::string &T : C.Reports) Texts += (Texts.empty() ? "\"" : ", \"") + text::Printable(T) + "\"";
      Line += "; the run reports " + Texts;
    }
    Lines.push_back(Line);
  }
  for (const BlindSpot &B : View.BlindSpots) Lines.push_back(B.Text);
  return Lines;
}

nlohmann::json RunViewJson(const RunView &View, bool ChangesOnly) {
  nlohmann::json Metrics = nlohmann::json::array();
  for (const rec::MetricComparison &M : View.Metrics) {
    if (ChangesOnly && !M.Changed) continue;
    nlohmann::json Row = {{"metric", M.Name}, {"changed", M.Changed}};
    if (!ChangesOnly) {
      Row["reference"] = rec::HexString(M.Reference);
      Row["current"] = rec::HexString(M.Current);
    }
    const std::string &Text = rec::Metrics()[M.Index].ReportText;
    if (M.Changed && !Text.empty()) Row["report"] = Text;
    if (M.Changed && Text.empty() && View.SlotListUnusable) Row["report"] = kSlotListUnusableReport;
    Metrics.push_back(Row);
  }
  nlohmann::json Slots = nlohmann::json::array();
  for (const SlotReport &S : View.Slots) {
    Slots.push_back({{"controller", S.Disk.Controller()},
                     {"slot", S.Disk.Slot()},
                     {"serial", text::Printable(S.Disk.Serial())},
                     {"change", S.Change},
                     {"report", text::Printable(S.Text)}});
  }
  nlohmann::json Reports = nlohmann::json::array();
  for (const std::string &R : View.Reports) Reports.push_back(text::Printable(R));
  nlohmann::json Out = {
      {"metrics", Metrics}, {"slots", Slots}, {"reports", Reports}, {"inventory_known", View.InventoryKnown}};
  if (View.InventoryKnown) {
    auto Place = [](const rec::SlotEntry &E) {
      return nlohmann::json{
          {"controller", E.Controller()}, {"slot", E.Slot()}, {"serial", text::Printable(E.Serial())}};
    };
    nlohmann::json Changes = nlohmann::json::array();
    for (const SlotChange &C : View.Changes) {
      nlohmann::json Row = {{"change", C.Kind},
                            {"controller", C.Slot.Controller()},
                            {"slot", C.Slot.Slot()},
                            {"serial", text::Printable(C.Slot.Serial())},
                            {"reported_by_run", !C.Reports.empty()}};
      if (C.Before) Row["before"] = Place(*C.Before);
      if (C.From) Row["moved_from"] = Place(*C.From);
      nlohmann::json Texts = nlohmann::json::array();
      for (const std::string &T : C.Reports) Texts.push_back(text::Printable(T));
      Row["run_reports"] = Texts;
      Changes.push_back(Row);
    }
    Out["slot_changes"] = Changes;
    nlohmann::json Blind = nlohmann::json::array();
    for (const BlindSpot &B : View.BlindSpots) {
      nlohmann::json Row = {{"limit", B.Reason}, {"disks", B.Disks}, {"text", B.Text}};
      if (B.Reason == "adapter") Row["controller"] = B.Controller;
      Blind.push_back(Row);
    }
    Out["unmeasured_disks_possible"] = Blind;
  }
  if (!ChangesOnly && View.InventoryKnown) {
    nlohmann::json Disks = nlohmann::json::array();
    for (const rec::SlotEntry &D : View.Disks) {
      Disks.push_back({{"controller", D.Controller()}, {"slot", D.Slot()}, {"serial", text::Printable(D.Serial())}});
    }
    Out["inventory"] = Disks;
  }
  return Out;
}

}  // namespace corvanenv
