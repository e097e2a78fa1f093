// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's side of a QEMU boot: what ipmi_sim with the report receiver
// kept (its SEL read back with ipmitool over RMCP+, its event log), and the
// checks that it holds exactly the reports the machine's transport saw taken.
#pragma once
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "BmcSimulator.h"
#include "QemuReport.h"
#include "bmc-report/LogEntry.h"
#include "bmc-report/ReportDecoder.h"
#include "bmc-report/SelRecord.h"

struct BmcSide {
  std::string StartError;             // "" when the simulator ran
  std::vector<std::string> Sel;       // `sel list` lines
  std::vector<std::string> SelGet;    // `sel get N` of each record, in order
  std::vector<std::string> EventLog;  // the event log's lines
};

// Reads what the simulator kept after a boot, then stops it.
inline BmcSide ReadBmcSide(bmc_sim::BmcSimulator &Bmc, const std::string &StartError) {
  BmcSide Side;
  Side.StartError = StartError;
  if (StartError.empty()) {
    Side.Sel = Bmc.SelList();
    for (size_t Record = 1; Record <= Side.Sel.size(); ++Record)
      Side.SelGet.push_back(bmc_sim::RunOutput(Bmc.Ipmitool("sel get " + std::to_string(Record))));
    Side.EventLog = Bmc.EventLogLines();
  }
  Bmc.Stop();
  return Side;
}

// The requests (numbered from 1 in the debug log) whose attempt the
// platform's transport returned as taken by the BMC.
inline std::vector<std::vector<uint8_t>> TakenReports(const std::string &Debug,
                                                      const std::vector<std::vector<uint8_t>> &Sent) {
  std::vector<std::vector<uint8_t>> Taken;
  for (size_t Number = 1; Number <= Sent.size(); ++Number)
    if (Debug.find(QEMU_PLATFORM_TAG "ipmi-result request=" + std::to_string(Number) + " status=Success\n") !=
        std::string::npos)
      Taken.push_back(Sent[Number - 1]);
  return Taken;
}

// The words stock `ipmitool sel list` prints for a report's record:
// "<sensor type>[ #0xNN] | <event> | Asserted|Deasserted".
inline std::string SelListWords(const bmcreport::DecodedReport &Report) {
  uint8_t Event[bmcreport::kSelEventSize];
  bmcreport::BuildSelEvent(Report, Event);
  char Number[8] = "";
  if (Event[8] != 0) std::snprintf(Number, sizeof Number, " #0x%02x", Event[8]);
  return std::string("| ") + bmcreport::SelSensorTypeName(Report) + Number + " | " + bmcreport::SelEventText(Report) +
         " | " + ((Event[9] & bmcreport::kEventDeassertion) != 0 ? "Deasserted" : "Asserted");
}

// Each taken report, in order, is the SEL record and the event-log line of
// the same number: a system event record whose words and event data are
// what the decoder makes of the request, with a real time stamp; the log
// line's text, message and TPM description likewise.
inline void ExpectBmcHolds(const BmcSide &Side, const std::vector<std::vector<uint8_t>> &Taken) {
  ASSERT_EQ(Side.Sel.size(), Taken.size());
  ASSERT_EQ(Side.EventLog.size(), Taken.size());
  for (size_t Index = 0; Index < Taken.size(); ++Index) {
    SCOPED_TRACE(Index);
    bmcreport::DecodedReport Report;
    bmcreport::DecodeReport(Taken[Index].data(), Taken[Index].size(), &Report);
    uint8_t Event[bmcreport::kSelEventSize];
    bmcreport::BuildSelEvent(Report, Event);
    char Data[16];
    std::snprintf(Data, sizeof Data, "%02x%02x%02x", Event[10], Event[11], Event[12]);
    EXPECT_NE(Side.Sel[Index].find(SelListWords(Report)), std::string::npos) << Side.Sel[Index];
    EXPECT_EQ(Side.Sel[Index].find("Pre-Init"), std::string::npos) << "the SEL clock was set: " << Side.Sel[Index];
    EXPECT_NE(Side.SelGet[Index].find(std::string("Event Data            : ") + Data), std::string::npos)
        << Side.SelGet[Index];
    const nlohmann::json Entry = nlohmann::json::parse(Side.EventLog[Index], nullptr, false);
    ASSERT_FALSE(Entry.is_discarded()) << Side.EventLog[Index];
    EXPECT_EQ(Entry["Id"], std::to_string(Index + 1));
    EXPECT_EQ(Entry["Message"], bmcreport::ReportMessage(Report));
    const nlohmann::json &Fields = Entry["Oem"]["Corvane"];
    EXPECT_EQ(Fields["Text"], bmcreport::Escaped(Report.Text));
    EXPECT_EQ(Fields["TpmVersion"], bmcreport::Escaped(Report.TpmVersion));
    EXPECT_EQ(Fields["HashPolicy"]["Bitmap"], Report.HashPolicy);
    EXPECT_EQ(Fields["SelRecordId"], Index + 1);
  }
}

// The event log's messages, in order.
inline std::vector<std::string> LogMessages(const BmcSide &Side) {
  std::vector<std::string> Messages;
  for (const std::string &Line : Side.EventLog) {
    const nlohmann::json Entry = nlohmann::json::parse(Line, nullptr, false);
    Messages.push_back(Entry.is_discarded() ? "(not JSON)" : Entry.value("Message", ""));
  }
  return Messages;
}
