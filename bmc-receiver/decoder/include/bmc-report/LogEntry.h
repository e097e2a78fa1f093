// SPDX-License-Identifier: BSD-2-Clause-Patent
// One accepted report as one JSON line shaped like a Redfish LogEntry, for a
// BMC's event log: what changed in words ("slot 2: disk ZC10R777 replaced"),
// the host's own text, and the TPM description the report carried.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "bmc-report/ReportDecoder.h"

namespace bmcreport {

// The Oem object's name and the message registry prefix of the entries.
constexpr const char kOemName[] = "Corvane";
// MessageIds are "Corvane.1.0.<Key>", defined by the registry Corvane.1.0.0.
constexpr const char kRegistryPrefix[] = "Corvane.1.0.";
// Where a BMC's Redfish service shows its event log's entries.
constexpr const char kDefaultLogService[] = "/redfish/v1/Managers/bmc/LogServices/EventLog";

// One message the entries can carry: its registry key, its text with %1, %2
// for the arguments, how many, and its severity.
struct MessageDefinition {
  const char *Key;
  const char *Message;
  unsigned NumberOfArgs;
  const char *Severity;  // "Critical" or "Warning"
};

/**
  Every message an entry can carry, in a fixed order.

  @param Count  Receives how many.
**/
const MessageDefinition *MessageDefinitions(size_t *Count);

/**
  The escaping of every text taken from a request: printable ASCII as it
  is except the backslash, every other byte (control bytes, 0x7F and above,
  the backslash) as \xNN. The result is printable ASCII, so no JSON decoder
  gives back a raw control byte from it.
**/
std::string Escaped(const char *Text);

/**
  The operator's message of a report: "slot 3: disk SAS-B0005 replaced",
  "Secure Boot state changed", ... (texts from the request escaped).
**/
std::string ReportMessage(const DecodedReport &Report);

// What the BMC adds to an entry besides the report itself.
struct EntryContext {
  std::string LogService = kDefaultLogService;  // "@odata.id" is LogService + "/Entries/" + Id
  bool SelRecorded = true;  // false: the SEL was full, the entry is in this log only
  uint16_t SelRecordId = 0;  // the SEL record's number when recorded
};

/**
  The report as one line of JSON (no newline): "@odata.id", "@odata.type",
  "Id", "Name", "EntryType" "Oem", "Severity", "Created" (ISO 8601 UTC),
  "Message", "MessageId", "MessageArgs", and under "Oem"."Corvane" the
  report code, text, slot, serial, kind of change, TPM vendor, version and
  info byte, both bank bitmaps with their bank names, and where the SEL
  holds it. Every text from the request is Escaped, so any request gives
  valid JSON in printable ASCII.

  @param Report   A decoded report (its problems are not looked at).
  @param Id       The entry's number.
  @param Created  When the BMC received it, seconds since 1970 UTC.
  @param Context  The log service path and the SEL record.
**/
std::string FormatLogEntry(const DecodedReport &Report, uint32_t Id, std::time_t Created,
                           const EntryContext &Context = EntryContext());

}  // namespace bmcreport
