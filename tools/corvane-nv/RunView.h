// SPDX-License-Identifier: BSD-2-Clause-Patent
// What Corvane's run would report for a set of records: per metric same or
// changed, and, when the inventory differs, per slot the texts of the slot
// comparison, made the way the run makes them.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Records.h"

namespace corvanenv {

struct RecordSet {
  Bytes Reference, Current, SlotList;
  // As the run decides by the index's public area: a reference it does not
  // trust counts as all zero, a slot list it does not trust (or cannot read)
  // as unreadable.
  bool ReferenceTrusted = true;
  bool SlotListTrusted = true;
};

struct SlotReport {
  rec::SlotEntry Disk;  // the disk the text names
  std::string Change;   // "Mismatch", "Added", "Lost"
  std::string Text;     // as the BMC receives it, at most 31 characters
};

// One slot whose disk differs from the slot list, whether the run reports it
// or not (with equal counts it looks only for replaced disks, with more or
// fewer disks only for added or lost ones).
struct SlotChange {
  std::string Kind;                      // "replaced", "moved", "added", "lost"
  rec::SlotEntry Slot;                   // the slot, with the disk now there (lost: the disk that was)
  std::optional<rec::SlotEntry> Before;  // replaced: the disk the list names there
  std::optional<rec::SlotEntry> From;    // moved (or replaced by a moved disk): where the list had it
  std::vector<std::string> Reports;      // the run's texts about these slots; none: not reported by the run
};

// Where the run may not see every disk: one adapter is searched for 16
// target/LUN pairs, and the inventory keeps 30 disks.
struct BlindSpot {
  std::string Reason;  // "adapter" (Controller is set) or "inventory"
  uint8_t Controller = 0;
  size_t Disks = 0;
  std::string Text;
};

struct RunView {
  std::vector<rec::MetricComparison> Metrics;
  bool InventoryKnown = false;        // an inventory was given (from a boot's event log)
  std::vector<rec::SlotEntry> Disks;  // that inventory, by slot
  std::vector<SlotReport> Slots;      // only when SnHash differs, as the run
  // SnHash differs and the slot list is not trusted or unreadable: the run
  // sends kSlotListUnusableReport instead of comparing the slots.
  bool SlotListUnusable = false;
  // Every text the run sends to the BMC, in the run's order of comparison.
  std::vector<std::string> Reports;
  // With an inventory: every slot change against the slot list, and the limits it reached.
  std::vector<SlotChange> Changes;
  std::vector<BlindSpot> BlindSpots;
};

// The run's code-5 report when the inventory changed and the slot comparison cannot run.
inline constexpr char kSlotListUnusableReport[] = "SN Verify Fail";

// Throws ToolError 2 for a record of the wrong size.
RunView ViewRun(const RecordSet &Records, const std::optional<std::vector<rec::SlotEntry>> &Disks);

std::vector<std::string> RunViewLines(const RunView &View, bool ChangesOnly);
nlohmann::json RunViewJson(const RunView &View, bool ChangesOnly);

// The slot comparison alone (current disks against the slot list).
std::vector<SlotReport> CompareSlots(const std::vector<rec::SlotEntry> &Disks, const rec::SlotList &Known);
// Every change per slot, by the disks' serial numbers, each with the run's
// reports (of Reported) that name its slot (a moved disk: either slot).
std::vector<SlotChange> SlotPicture(const std::vector<rec::SlotEntry> &Disks, const rec::SlotList &Known,
                                    const std::vector<SlotReport> &Reported);
std::vector<BlindSpot> BlindSpotsOf(const std::vector<rec::SlotEntry> &Disks);

}  // namespace corvanenv
