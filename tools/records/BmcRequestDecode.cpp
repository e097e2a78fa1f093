// SPDX-License-Identifier: BSD-2-Clause-Patent
// The 107-byte OEM request Corvane sends to the BMC, field by field: the
// fixed header, CommonInfo (TPM vendor and version, the two PCR-bank
// bitmaps, the information byte) and CredibleDesc with the report it
// stands for. The bytes are taken apart by the BMC's own decoder
// (bmc-receiver/decoder), held here to the driver's layout.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "RunRecords.h"
#include "bmc-report/ReportDecoder.h"
// The driver's headers last: they define IN, OUT, CONST and friends.
#include "Corvane/NvRecords.h"
#include "Corvane/VerifyFailRequest.h"
#include "Protocol/Tcg2.h"

namespace records {

namespace {

// Turns the raw bytes of a request into a BmcRequest and prints that as text lines or as JSON.
// DecodeBmcRequest does the work: it runs the BMC's decoder, copies the fields over and puts
// deviations from what the driver sends into words in Anomalies; the hex and message entry points
// both go through it. The two printers first check that Raw has the full request size, so decoding
// has to come before printing. The compile-time checks matter at run time too, because codes and
// sizes from one side index tables and arrays of the other.
static_assert(kBmcRequestSize == VERIFY_FAIL_REQUEST_SIZE && kBmcNetFn == VERIFY_FAIL_NET_FUNCTION &&
                  kBmcCommand == VERIFY_FAIL_COMMAND,
              "the driver's request");
// DecodeBmcRequest fills this array with a memcpy of CREDIBLE_DESC_SIZE bytes, so a smaller array
// would be overrun.
static_assert(sizeof(BmcRequest::CredibleDescBytes) == CREDIBLE_DESC_SIZE, "CredibleDesc");
static_assert(sizeof(BmcRequest::Reserved81) == sizeof(CommonInfo::Reserved81), "reserved tail");
// The BMC's decoder has its own copy of the layout: it must be the driver's.
static_assert(bmcreport::kRequestSize == VERIFY_FAIL_REQUEST_SIZE && bmcreport::kNetFn == VERIFY_FAIL_NET_FUNCTION &&
                  bmcreport::kCommand == VERIFY_FAIL_COMMAND && bmcreport::kHeaderSize == VERIFY_FAIL_HEADER_SIZE,
              "the BMC's request");
static_assert(sizeof(bmcreport::CommonInfoWire) == sizeof(CommonInfo) &&
                  offsetof(bmcreport::CommonInfoWire, TpmVersion) == offsetof(CommonInfo, TpmVersion) &&
                  offsetof(bmcreport::CommonInfoWire, HashPolicy) == offsetof(CommonInfo, SupporthashPolicy) &&
                  offsetof(bmcreport::CommonInfoWire, TpmInfoByte) == offsetof(CommonInfo, TpmInfoByte) &&
                  offsetof(bmcreport::CommonInfoWire, Text) == offsetof(CommonInfo, CredibleDesc) &&
                  bmcreport::kTextSize == CREDIBLE_DESC_SIZE && bmcreport::kBankBits == COMMON_INFO_BANK_BITS,
              "the BMC's CommonInfo");

// Written out because strcmp cannot be used in a constant expression. A null text equals only
// another null, which lets table slots without a text compare. The loop stops at the first
// difference or at the end of A, so for "AB" and "ABC" it ends with 0 against 'C' and the last
// comparison gives false.
constexpr bool SameText(const char *A, const char *B) {
  if (A == nullptr || B == nullptr) return A == B;
  while (*A != 0 && *A == *B) A++, B++;
  return *A == *B;
}
constexpr bool SameFixedTexts() {
  for (size_t Code = 0; Code < bmcreport::kCodeCount; Code++) {
    if (!SameText(bmcreport::kFixedTexts[Code], mVerifyFailTexts[Code])) return false;
  }
  // The loop proves only the first kCodeCount texts equal; this rejects a driver table with
  // further entries.
  return sizeof(mVerifyFailTexts) / sizeof(mVerifyFailTexts[0]) == bmcreport::kCodeCount;
}
// ReportName uses the code found by the BMC's decoder as an index into the driver's table, which
// gives the right text only while both tables agree entry by entry.
static_assert(SameFixedTexts(), "the BMC reads the driver's report texts");

// The vendor codes CommonInfo carries, with the manufacturer value each
// stands for (the gathering's lookup table is private to the driver).
struct Vendor {
  uint8_t Code;
  const char *Name;
  uint32_t Manufacturer;
};
// The manufacturer value is the name in ASCII, first letter in the highest byte, padded with a
// zero: N, T, Z are 0x4E, 0x54, 0x5A, hence 0x4E545A00.
constexpr Vendor kVendors[] = {{1, "NTZ", 0x4E545A00}, {2, "IFX", 0x49465800}, {3, "NTC", 0x4E544300}};

// Bits 0-4 of a bank bitmap, in the TCG2 hash-algorithm bitmap order that
// PCRBitmap's words follow.
struct Bank {
  // A mask to AND with the bitmap, not a bit number.
  uint32_t Bit;
  const char *Name;
};
// The order here is the order in which bank names appear in the text and JSON output.
constexpr Bank kBanks[] = {{EFI_TCG2_BOOT_HASH_ALG_SHA1, "SHA1"},
                           {EFI_TCG2_BOOT_HASH_ALG_SHA256, "SHA256"},
                           {EFI_TCG2_BOOT_HASH_ALG_SHA384, "SHA384"},
                           {EFI_TCG2_BOOT_HASH_ALG_SHA512, "SHA512"},
                           {EFI_TCG2_BOOT_HASH_ALG_SM3_256, "SM3_256"}};
// If the driver's mask gains or loses a bank, the build stops here until kBanks and this list are
// brought into line with it.
static_assert((EFI_TCG2_BOOT_HASH_ALG_SHA1 | EFI_TCG2_BOOT_HASH_ALG_SHA256 | EFI_TCG2_BOOT_HASH_ALG_SHA384 |
               EFI_TCG2_BOOT_HASH_ALG_SHA512 | EFI_TCG2_BOOT_HASH_ALG_SM3_256) == COMMON_INFO_BANK_BITS,
              "the five bank bits");

// The full words, against which ReportName recognises a change word that was cut short.
constexpr const char *kSlotChanges[] = {"Mismatch", "Added", "Lost"};

// Code 5 with the run's own fixed text: the inventory changed and its disks
// could not be compared slot by slot.
bool InventoryUnverified(const BmcRequest &Request) {
  // All three tests are needed: a slot report carries the same code but has Slot set. The code
  // itself comes from DecodeBmcRequest, which assigns it when it meets this text.
  return Request.ReportCode == VERIFY_FAIL_DISK_SLOT && !Request.Slot &&
         Request.CredibleDesc == mInventoryUnverifiedText;
}

// Bits without an entry in kBanks yield no name here; DecodeBmcRequest reports them as an anomaly
// instead. A bitmap of 0x0006 gives SHA256 and SHA384.
std::vector<std::string> BankNames(uint16_t Bitmap) {
  std::vector<std::string> Out;
  for (const Bank &B : kBanks) {
    if (Bitmap & B.Bit) Out.push_back(B.Name);
  }
  return Out;
}

std::string BankText(uint16_t Bitmap) {
  std::string Out = text::Hex(Bitmap, 4) + " (";
  std::vector<std::string> Names = BankNames(Bitmap);
  // The space goes in front of every name but the first, so none trails before the closing
  // parenthesis.
  for (size_t I = 0; I < Names.size(); I++) Out += (I ? " " : "") + Names[I];
  if (Names.empty()) Out += "none";
  return Out + ")";
}

std::string ReportName(const BmcRequest &Request) {
  // A negative code means that no known report was recognised. It has to be handled first, since
  // the last line uses the code as an array index.
  if (Request.ReportCode < 0) {
    return Request.CredibleDesc.empty() ? "no text (code 5 without a text, or a code above 7)"
                                        : "unknown text";
  }
  // This must stay ahead of the slot branch: the inventory text has the same code but no Slot, and
  // that branch dereferences Slot without testing it.
  if (InventoryUnverified(Request)) {
    return std::string(mInventoryUnverifiedText) + ": the disk inventory changed, its slots not compared";
  }
  if (Request.ReportCode == VERIFY_FAIL_DISK_SLOT) {
    std::string Change = Request.SlotChange;
    for (const char *Known : kSlotChanges) {
      // Finds a word of which only the beginning is left: "Mism" becomes Mismatch, cut to "Mism".
      // The three words begin with different letters, so even a single remaining letter picks out
      // one of them. A complete word is left as it is.
      if (Change != Known && std::strncmp(Known, Change.c_str(), Change.size()) == 0) {
        Change = std::string(Known) + ", cut to \"" + Request.SlotChange + "\"";
      }
    }
    return "disk slot: slot " + std::to_string(*Request.Slot) + ", serial \"" + text::Printable(Request.SlotSerial) +
           "\", " + Change;
  }
  return mVerifyFailTexts[Request.ReportCode];
}

}  // namespace

// A wrong size throws; the other deviations checked here still give a decoded request, with a
// sentence for each in Anomalies, so that a malformed request can be looked at.
BmcRequest DecodeBmcRequest(const Bytes &Raw) {
  // One decoder: the BMC's own, which checks and takes the request apart;
  // this adds the driver's view of what it never sends.
  bmcreport::DecodedReport R;
  bmcreport::DecodeReport(Raw.data(), Raw.size(), &R);
  // Tested before any field is copied, because the fixed offsets mean nothing in a request of
  // another length.
  if ((R.Problems & bmcreport::kProblemSize) != 0) {
    throw RecordError("BMC request: " + std::to_string(Raw.size()) + " bytes, the OEM request (NetFn 0x3C, command "
                      "0x01) is exactly 107 bytes: a 10-byte header and the 97-byte CommonInfo");
  }
  BmcRequest Out;
  Out.Raw = Raw;
  std::memcpy(Out.Header.data(), R.Header, Out.Header.size());
  Out.Length = R.LengthField;
  std::memcpy(Out.Format.data(), R.Format, Out.Format.size());
  Out.TpmVendorCode = R.TpmVendorCode;
  Out.TpmVendor = R.TpmVendor;
  Out.TpmVersion = R.TpmVersion;
  Out.SupporthashPolicy = R.HashPolicy;
  Out.SecondBankBitmap = R.SecondBankBitmap;
  Out.TpmInfoByte = R.TpmInfoByte;
  Out.Reserved48 = R.Reserved48;
  std::memcpy(Out.CredibleDescBytes.data(), R.TextBytes, CREDIBLE_DESC_SIZE);
  // Built from pointer and length, so a text that fills its field without a terminator is not read
  // past its end.
  Out.CredibleDesc = std::string(R.Text, R.TextLength);
  std::memcpy(Out.Reserved81.data(), R.Reserved81, Out.Reserved81.size());
  Out.ReportCode = R.ReportCode;
  // Slot stays empty for reports that name no slot. The printers and InventoryUnverified rely on
  // that to tell the two forms of a disk slot report apart.
  if (R.Change != bmcreport::SlotChange::None) {
    Out.Slot = R.Slot;
    Out.SlotSerial = R.Serial;
    Out.SlotChange = R.ChangeWord;
  }
  // The run's own code-5 text is fixed and formatted into a zeroed field,
  // like the texts of the other codes.
  const bool Unverified = Out.CredibleDesc == mInventoryUnverifiedText && !Out.Slot;
  if (Unverified) Out.ReportCode = VERIFY_FAIL_DISK_SLOT;

  // What the driver never sends, in words.
  std::vector<std::string> &A = Out.Anomalies;
  const uint32_t P = R.Problems;
  // The problem bits are tested independently, so one request can collect several anomalies, in
  // the order of these tests.
  if (P & bmcreport::kProblemHeader) {
    A.push_back("header " + HexSpaced(Out.Header.data(), Out.Header.size()) + ", the driver sends " +
                HexSpaced(bmcreport::kHeaderBytes, sizeof(bmcreport::kHeaderBytes)));
  }
  if (P & bmcreport::kProblemLengthField) {
    A.push_back("length field " + std::to_string(Out.Length) + ", the request is 107 bytes");
  }
  if (P & bmcreport::kProblemFormat) {
    A.push_back("format bytes " + HexSpaced(Out.Format.data(), 2) + ", the driver sends 01 14");
  }
  if (P & bmcreport::kProblemVersionUnterminated) A.push_back("TPM version text fills all 40 bytes with no terminator");
  if (P & bmcreport::kProblemVersionTail) A.push_back("TPM version text has bytes after its terminator");
  if (P & bmcreport::kProblemBankBits) A.push_back("bank bitmaps have bits above bit 4 set");
  if (P & bmcreport::kProblemReserved48) {
    A.push_back("byte 48 of CommonInfo is " + text::Hex(Out.Reserved48, 2) + ", not zero");
  }
  if (P & bmcreport::kProblemReserved81) A.push_back("bytes 81-96 of CommonInfo are not zero");
  // Applies to the inventory text the check for leftovers that kProblemFixedTextTail reports for
  // fixed texts. It starts at the terminator, directly after the text, and wants zeros up to the
  // end of the field.
  const bool UnverifiedTail =
      Unverified && !std::all_of(Out.CredibleDescBytes.begin() + Out.CredibleDesc.size(), Out.CredibleDescBytes.end(),
                                 [](uint8_t B) { return B == 0; });
  // Both sources lead to the same sentence, which is added once.
  if ((P & bmcreport::kProblemFixedTextTail) || UnverifiedTail) {
    A.push_back("CredibleDesc has bytes after its fixed text");
  }
  if (P & bmcreport::kProblemTextUnterminated) A.push_back("CredibleDesc has no terminator");
  return Out;
}

BmcRequest DecodeBmcRequestHex(const std::string &Hex) { return DecodeBmcRequest(ParseHex(Hex)); }

// The network function, LUN and command travel beside the data and are not among its 107 bytes, so
// they are set after decoding.
BmcRequest DecodeBmcMessage(uint8_t NetFn, uint8_t Lun, uint8_t Command, const Bytes &Data) {
  BmcRequest Out = DecodeBmcRequest(Data);
  Out.NetFn = NetFn;
  Out.Lun = Lun;
  Out.Command = Command;
  if (NetFn != VERIFY_FAIL_NET_FUNCTION || Lun != VERIFY_FAIL_LUN || Command != VERIFY_FAIL_COMMAND) {
    // Inserted at the front so that wrong addressing is listed before any problem with the
    // contents.
    Out.Anomalies.insert(Out.Anomalies.begin(), "NetFn " + text::Hex(NetFn, 2) + ", LUN " + std::to_string(Lun) +
                                                    ", command " + text::Hex(Command, 2) +
                                                    "; the driver sends NetFn 0x3C, LUN 0, command 0x01");
  }
  return Out;
}

namespace {

// Rejects a BmcRequest that did not come from decoding. The text printer steps through Raw at
// fixed offsets, which needs all 107 bytes to be there.
void RequireDecoded(const BmcRequest &R) {
  if (R.Raw.size() != VERIFY_FAIL_REQUEST_SIZE) throw RecordError("BMC request: not a decoded 107-byte request");
}

}  // namespace

std::vector<std::string> BmcRequestLines(const BmcRequest &R) {
  RequireDecoded(R);
  std::vector<std::string> L;
  // Looks at the part of CommonInfo before CredibleDesc: with a 10-byte header and 49 such bytes,
  // Raw[10] to Raw[58]. One byte that is not zero is enough to count the TPM description as
  // present.
  bool Gathered = !std::all_of(R.Raw.begin() + VERIFY_FAIL_HEADER_SIZE,
                               R.Raw.begin() + VERIFY_FAIL_HEADER_SIZE + offsetof(CommonInfo, CredibleDesc),
                               [](uint8_t B) { return B == 0; });
  L.push_back("BMC request: NetFn " + text::Hex(R.NetFn, 2) + (R.NetFn == VERIFY_FAIL_NET_FUNCTION ? " (OEM)" : "") +
              ", LUN " + std::to_string(R.Lun) + ", command " + text::Hex(R.Command, 2) + ", " +
              std::to_string(R.Raw.size()) + " bytes");
  L.push_back("  header            " + HexSpaced(R.Header.data(), R.Header.size()) + ", length " +
              std::to_string(R.Length));
  L.push_back("  report            " + (R.ReportCode >= 0 ? "code " + std::to_string(R.ReportCode) + ": " : "") +
              ReportName(R));
  L.push_back("  CredibleDesc      \"" + text::Printable(R.CredibleDesc) + "\"");
  // Skips the text and its terminator: a 5-character text makes the tail start at byte 6. A text
  // that fills the field has no terminator, and the tail is then empty rather than starting one
  // past the end.
  size_t Tail = R.CredibleDesc.size() < CREDIBLE_DESC_SIZE ? R.CredibleDesc.size() + 1 : CREDIBLE_DESC_SIZE;
  if (!std::all_of(R.CredibleDescBytes.begin() + Tail, R.CredibleDescBytes.end(), [](uint8_t B) { return B == 0; })) {
    L.push_back("    after its NUL   " + HexSpaced(R.CredibleDescBytes.data() + Tail, CREDIBLE_DESC_SIZE - Tail) +
                " (left by an earlier text)");
  }
  if (!Gathered) {
    L.push_back("  TPM description   all zero (bytes 0-48 of CommonInfo: the TPM information was not gathered)");
  } else {
    L.push_back("  format            " + HexSpaced(R.Format.data(), R.Format.size()));
    // The parenthesis opened here is closed when the line is pushed, after the loop has had its
    // chance to add a manufacturer. A code missing from kVendors adds nothing.
    std::string Vendor = std::to_string(R.TpmVendorCode) + " (" + R.TpmVendor;
    for (const auto &V : kVendors) {
      if (V.Code == R.TpmVendorCode) Vendor += ", manufacturer " + text::Hex(V.Manufacturer, 8);
    }
    L.push_back("  TPM vendor        " + Vendor + ")");
    L.push_back("  TPM version       \"" + text::Printable(R.TpmVersion) + "\"");
    L.push_back("  SupporthashPolicy " + BankText(R.SupporthashPolicy));
    L.push_back("  second bank       " + BankText(R.SecondBankBitmap));
    L.push_back("  TPM info byte     " + text::Hex(R.TpmInfoByte, 2));
  }
  for (const std::string &Anomaly : R.Anomalies) L.push_back("  unexpected: " + Anomaly);
  return L;
}

// Unlike the text form, this gives the TPM fields even when they are all zero, and shows each bank
// bitmap both as a number and as names.
nlohmann::json BmcRequestJson(const BmcRequest &R) {
  RequireDecoded(R);
  nlohmann::json Out = {
      {"netfn", R.NetFn},
      {"lun", R.Lun},
      {"command", R.Command},
      {"size", R.Raw.size()},
      {"header", HexSpaced(R.Header.data(), R.Header.size())},
      {"length", R.Length},
      {"format", HexSpaced(R.Format.data(), R.Format.size())},
      {"tpm_vendor_code", R.TpmVendorCode},
      {"tpm_vendor", R.TpmVendor},
      {"tpm_version", text::Printable(R.TpmVersion)},
      {"supporthash_policy", R.SupporthashPolicy},
      {"supporthash_policy_banks", BankNames(R.SupporthashPolicy)},
      {"second_bank_bitmap", R.SecondBankBitmap},
      {"second_bank_banks", BankNames(R.SecondBankBitmap)},
      {"tpm_info_byte", R.TpmInfoByte},
      {"credible_desc", text::Printable(R.CredibleDesc)},
      {"credible_desc_bytes", HexSpaced(R.CredibleDescBytes.data(), R.CredibleDescBytes.size())},
      {"report_code", R.ReportCode >= 0 ? nlohmann::json(R.ReportCode) : nlohmann::json(nullptr)},
      {"report", ReportName(R)},
      {"anomalies", R.Anomalies},
      {"hex", HexSpaced(R.Raw)},
  };
  // The key is left out for reports without a slot, so a reader has to test for it; report_code,
  // in contrast, is always present and null when unknown.
  if (R.Slot) {
    Out["slot"] = {{"slot", *R.Slot}, {"serial", text::Printable(R.SlotSerial)}, {"change", R.SlotChange}};
  }
  return Out;
}

}  // namespace records
