// SPDX-License-Identifier: BSD-2-Clause-Patent
// One accepted report as one JSON line shaped like a Redfish LogEntry, for a
// BMC's event log: what changed in words ("slot 2: disk ZC10R777 replaced"),
// the host's own text, and the TPM description the report carried.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "bmc-report/ReportDecoder.h"

namespace bmcreport {

// The Oem object's name and the message registry prefix of the entries.
constexpr const char kOemName[] = "Corvane";

/**
  The operator's message of a report: "slot 3: disk SAS-B0005 replaced",
  "Secure Boot state changed", ... Bytes outside printable ASCII in a text
  taken from the request are written as \xNN.
**/
std::string ReportMessage(const DecodedReport &Report);

/**
  The report as one line of JSON (no newline): "@odata.type", "Id", "Name",
  "EntryType" "Oem", "Severity", "Created" (ISO 8601 UTC), "Message",
  "MessageId", "MessageArgs", and under "Oem"."Corvane" the report code,
  text, slot, serial, kind of change, TPM vendor, version and info byte, and
  both bank bitmaps with their bank names. Every string is escaped, so any
  request gives valid JSON in ASCII.

  @param Report   A decoded report (its problems are not looked at).
  @param Id       The entry's number in its log.
  @param Created  When the BMC received it, seconds since 1970 UTC.
**/
std::string FormatLogEntry(const DecodedReport &Report, uint32_t Id, std::time_t Created);

}  // namespace bmcreport
