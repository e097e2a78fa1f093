// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decodes one OEM report request into its fields and says whether a BMC
// should take it. Plain C++17 with no allocation, no exceptions and no BMC
// framework: an IPMI daemon hands it the request bytes and gets a filled
// record back, whatever the bytes are.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bmc-report/ReportLayout.h"

namespace bmcreport {

// What is wrong with a request, one bit each.
enum Problem : uint32_t {
  kProblemSize = 1u << 0,                 // not 107 bytes: nothing else is decoded
  kProblemHeader = 1u << 1,               // bytes 0-7 are not 01 08 00 01 01 01 01 01
  kProblemLengthField = 1u << 2,          // bytes 8-9 are not 107
  kProblemFormat = 1u << 3,               // TPM described, but format bytes not 01 14
  kProblemVersionUnterminated = 1u << 4,  // version text fills its 40 bytes
  kProblemTextUnterminated = 1u << 5,     // report text fills its 32 bytes
  // Not sent by the host, but harmless: the report is still taken.
  kProblemVersionTail = 1u << 8,   // bytes after the version text's NUL
  kProblemBankBits = 1u << 9,      // a bank bitmap has bits above bit 4
  kProblemReserved48 = 1u << 10,   // byte 48 of CommonInfo not zero
  kProblemReserved81 = 1u << 11,   // bytes 81-96 not zero
  kProblemFixedTextTail = 1u << 12,  // a fixed text with bytes after its NUL
};
// The problems for which a BMC refuses the request.
constexpr uint32_t kRefusingProblems = kProblemSize | kProblemHeader | kProblemLengthField | kProblemFormat |
                                       kProblemVersionUnterminated | kProblemTextUnterminated;

// IPMI completion codes.
constexpr uint8_t kCompletionOk = 0x00;
constexpr uint8_t kCompletionLengthInvalid = 0xC7;  // request data length invalid
constexpr uint8_t kCompletionInvalidField = 0xCC;   // invalid data field in request

enum class SlotChange : uint8_t { None = 0, Replaced = 1, Added = 2, Lost = 3 };

// No report code: an empty text (code 5 without a text, or a code the host
// has no text for) or a text this decoder does not know.
constexpr int kNoCode = -1;

struct DecodedReport {
  uint32_t Problems = 0;
  uint8_t Header[8] = {};
  uint16_t LengthField = 0;
  // False when bytes 0-48 of CommonInfo are all zero: the host could not
  // describe its TPM, and sends the text alone.
  bool TpmDescribed = false;
  uint8_t Format[2] = {};
  uint8_t TpmVendorCode = 0;
  const char *TpmVendor = "unknown";  // "NTZ", "IFX", "NTC" or "unknown"
  uint32_t TpmManufacturer = 0;       // of a known vendor code, else 0
  char TpmVersion[kVersionTextSize + 1] = {};  // up to the first NUL
  uint16_t HashPolicy = 0;
  uint16_t SecondBankBitmap = 0;
  uint8_t TpmInfoByte = 0;
  uint8_t Reserved48 = 0;
  uint8_t Reserved81[16] = {};
  uint8_t TextBytes[kTextSize] = {};
  char Text[kTextSize + 1] = {};  // up to the first NUL
  size_t TextLength = 0;
  int ReportCode = kNoCode;  // 0-7
  // Code 5 only: the slot text taken apart.
  SlotChange Change = SlotChange::None;
  uint8_t Slot = 0;
  char Serial[21] = {};
  bool ChangeCut = false;  // the change word was cut short by the text's 31 characters
  char ChangeWord[9] = {};  // as it stands in the text ("Mismatch", "Misma", "Added", "Lost")
};

/**
  Decodes a request. Any bytes and any length are safe; a request of the
  wrong size sets kProblemSize and leaves every other field at its default.

  @param Data    The request data (may be null when Length is 0).
  @param Length  Its length in bytes.
  @param Out     Receives the fields and the problems.
**/
void DecodeReport(const uint8_t *Data, size_t Length, DecodedReport *Out);

/**
  The completion code a BMC answers for these problems: 0xC7 for a wrong
  size, 0xCC for any other refusing problem, 0x00 otherwise.
**/
uint8_t CompletionFor(uint32_t Problems);

/**
  A short English text of one problem bit ("header bytes", ...); "" for a
  value that is not one bit of Problem.
**/
const char *ProblemText(uint32_t Problem);

/**
  Names the change of a slot report: "replaced", "added", "lost" or "".
**/
const char *ChangeName(SlotChange Change);

// What a report says changed: the one classification both the log entry
// (its message) and the SEL record (its sensor type and event) follow.
enum class ReportKind : uint8_t {
  SecureBoot,           // report code 0
  PlatformKey,          // 1
  KeyExchangeKeys,      // 2
  SignatureDatabase,    // 3
  ForbiddenSignatures,  // 4
  PartitionTable,       // 6
  BootOrder,            // 7
  DiskReplaced,         // 5, by the slot text's change word
  DiskAdded,
  DiskLost,
  InventoryChanged,  // 5, "SN Verify Fail": the inventory changed, no slot comparison
  WithoutText,  // no report code, an empty text
  Unknown,      // no report code, a text this decoder does not know
  Count
};
constexpr size_t kReportKindCount = static_cast<size_t>(ReportKind::Count);

/**
  The kind of a decoded report.
**/
ReportKind KindOfReport(const DecodedReport &Report);

/**
  Names the banks of a bitmap into Out (at most 5, SHA1 first) and returns
  how many.
**/
size_t BankNames(uint16_t Bitmap, const char *Out[5]);

}  // namespace bmcreport
