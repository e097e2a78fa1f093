// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writes an event log as the receiver keeps it, from one report of each
// kind through the receiver's own decoder and line format, rotated over
// three files (PATH.2 oldest, PATH.1, PATH), for the stock-client test.
//
//   make-receiver-log PATH
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../bmc-receiver/ReportBytes.h"
#include "bmc-report/LogEntry.h"
#include "bmc-report/ReportDecoder.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-receiver-log PATH\n");
    return 2;
  }
  const std::string Path = argv[1];
  const char *Texts[] = {"SecureBoot Verify Fail", "PK Verify Fail", "KEK Verify Fail", "DB Verify Fail",
                         "DBx Verify Fail",        "S2 ZC10R777 Mismatch", "S7 DDD Added", "S3 OLD1 Lost",
                         "GPT Verify Fail",        "BootOrder Verify Fail", ""};
  const std::string Files[] = {Path + ".2", Path + ".1", Path};
  uint32_t Id = 1;
  for (size_t F = 0; F < 3; ++F) {
    std::ofstream Out(Files[F], std::ios::binary | std::ios::trunc);
    for (size_t K = F * 4; K < F * 4 + 4 && K < sizeof Texts / sizeof *Texts; ++K, ++Id) {
      const std::vector<uint8_t> Request = bmctest::Report(Texts[K], 0x01, "7.85");
      bmcreport::DecodedReport Report;
      bmcreport::DecodeReport(Request.data(), Request.size(), &Report);
      bmcreport::EntryContext Context;
      Context.SelRecordId = uint16_t(Id);
      Out << bmcreport::FormatLogEntry(Report, Id, 1798761600 + Id, Context) << "\n";
    }
    if (!Out) {
      std::fprintf(stderr, "make-receiver-log: cannot write %s\n", Files[F].c_str());
      return 1;
    }
  }
  return 0;
}
