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
};

struct SlotReport {
  rec::SlotEntry Disk;  // the disk the text names
  std::string Change;   // "Mismatch", "Added", "Lost"
  std::string Text;     // as the BMC receives it, at most 31 characters
};

struct RunView {
  std::vector<rec::MetricComparison> Metrics;
  bool InventoryKnown = false;        // an inventory was given (from a boot's event log)
  std::vector<rec::SlotEntry> Disks;  // that inventory, by slot
  std::vector<SlotReport> Slots;      // only when SnHash differs, as the run
  // Every text the run sends to the BMC, in the run's order of comparison.
  std::vector<std::string> Reports;
};

// Throws ToolError 2 for a record of the wrong size.
RunView ViewRun(const RecordSet &Records, const std::optional<std::vector<rec::SlotEntry>> &Disks);

std::vector<std::string> RunViewLines(const RunView &View, bool ChangesOnly);
nlohmann::json RunViewJson(const RunView &View, bool ChangesOnly);

// The slot comparison alone (current disks against the slot list).
std::vector<SlotReport> CompareSlots(const std::vector<rec::SlotEntry> &Disks, const rec::SlotList &Known);

}  // namespace corvanenv
