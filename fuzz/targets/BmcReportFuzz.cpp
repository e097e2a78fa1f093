// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer target for the BMC's side of the report: any request through
// the decoder, the receiver's checks, the LogEntry line and the SEL record.
//
// The first byte picks the shape: even, the rest is the whole request (any
// length); odd, the rest is the 32-byte report text (and, past it, the TPM
// version text) inside an otherwise well-formed request, so the slot-text
// parser is reached with most inputs. Checked: no memory error, a completion
// code of 0x00, 0xC7 or 0xCC and agreeing with the size, a JSON line that
// parses and is one line of printable ASCII, a slot report's fields within
// their bounds.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ReportReceiver.h"
#include "bmc-report/LogEntry.h"
#include "bmc-report/ReportDecoder.h"
#include "bmc-report/SelRecord.h"

namespace {

std::vector<uint8_t> Request(const std::string &Text, const std::string &Version = "7.85") {
  std::vector<uint8_t> R(bmcreport::kRequestSize, 0);
  std::memcpy(R.data(), bmcreport::kHeaderBytes, sizeof(bmcreport::kHeaderBytes));
  R[8] = 107;
  R[10] = bmcreport::kFormat0;
  R[11] = bmcreport::kFormat1;
  R[12] = 1;
  std::memcpy(R.data() + 13, Version.data(), std::min<size_t>(Version.size(), 40));
  R[53] = 0x12;
  R[55] = 0x02;
  R[57] = 0x01;
  std::memcpy(R.data() + 59, Text.data(), std::min<size_t>(Text.size(), 32));
  return R;
}

std::vector<uint8_t> Whole(const std::vector<uint8_t> &Body) {
  std::vector<uint8_t> Out = {0};
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

std::vector<uint8_t> TextOnly(const std::string &Text) {
  std::vector<uint8_t> Out = {1};
  Out.insert(Out.end(), Text.begin(), Text.end());
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::vector<uint8_t> Empty(bmcreport::kRequestSize, 0);
  std::memcpy(Empty.data(), bmcreport::kHeaderBytes, 8);
  Empty[8] = 107;
  fuzz::WriteSeedsIfAsked({
      {"gpt", Whole(Request("GPT Verify Fail"))},
      {"slot-mismatch", Whole(Request("S3 SAS-B0005 Mismatch"))},
      {"slot-cut", Whole(Request("S12 ABCDEFGHIJKLMNOPQRST Mismat"))},
      {"not-described", Whole(Empty)},
      {"short", Whole(std::vector<uint8_t>(40, 0x01))},
      {"text-added", TextOnly(std::string("S7 DDD Added\0atch", 17))},
      {"text-lost-blanks", TextOnly("S255 WD 12 34        Lost")},
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) return 0;
  std::vector<uint8_t> Bytes;
  if ((Data[0] & 1) == 0) {
    Bytes.assign(Data + 1, Data + Size);
  } else {
    const size_t TextBytes = std::min<size_t>(Size - 1, 32);
    Bytes = Request(std::string(reinterpret_cast<const char *>(Data + 1), TextBytes),
                    std::string(reinterpret_cast<const char *>(Data + 1 + TextBytes), Size - 1 - TextBytes));
  }
  // An exact-size heap copy, so ASan sees any read past the request.
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Bytes.size() + (Bytes.empty() ? 1 : 0)]);
  if (!Bytes.empty()) std::memcpy(Copy.get(), Bytes.data(), Bytes.size());

  bmcreport::DecodedReport Report;
  bmcreport::DecodeReport(Copy.get(), Bytes.size(), &Report);
  const uint8_t Completion = bmcreport::CompletionFor(Report.Problems);
  FUZZ_CHECK(Completion == 0x00 || Completion == 0xC7 || Completion == 0xCC, "completion 0x%02x", Completion);
  FUZZ_CHECK((Completion == 0xC7) == (Bytes.size() != bmcreport::kRequestSize), "0xC7 for %zu bytes", Bytes.size());
  FUZZ_CHECK(std::strlen(Report.Text) == Report.TextLength && Report.TextLength <= 32, "text length");
  if (Report.ReportCode == bmcreport::kCodeDiskSlot) {
    // Code 5 is a slot text, or the inventory report's fixed text.
    FUZZ_CHECK(Report.Change != bmcreport::SlotChange::None || std::strcmp(Report.Text, bmcreport::kInventoryText) == 0,
               "slot report without a change");
    FUZZ_CHECK(std::strlen(Report.Serial) <= 20, "serial of %zu", std::strlen(Report.Serial));
  }

  // The receiver answers the same, without an event log.
  // Each input its own boot's group, so a repeated input is not counted as a repeat.
  static bmcreceiver::ReportReceiver Receiver([] {
    bmcreceiver::ReceiverOptions Options;
    Options.GroupGap = 0;
    return Options;
  }());
  const bmcreceiver::ReceiveOutcome Out = Receiver.Receive(Copy.get(), Bytes.size(), 0);
  FUZZ_CHECK(Out.Completion == Completion && Out.Store == (Completion == 0), "receiver disagrees");
  if (Completion != 0) return 0;

  const std::string Line = bmcreport::FormatLogEntry(Report, 1, static_cast<std::time_t>(Data[0]) << 24);
  for (char C : Line) FUZZ_CHECK(C >= 0x20 && C < 0x7F, "byte 0x%02x in the log line", static_cast<uint8_t>(C));
  const nlohmann::json Json = nlohmann::json::parse(Line, nullptr, false);
  FUZZ_CHECK(!Json.is_discarded() && Json["Oem"]["Corvane"]["Text"].is_string(), "log line is not the JSON entry");
  uint8_t Event[bmcreport::kSelEventSize];
  bmcreport::BuildSelEvent(Report, Event);
  return 0;
}
